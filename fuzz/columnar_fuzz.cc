// Fuzz target: the columnar fast-field file. The input is a ".fast" file
// without its footer. Every column is listed, opened by handle and by name,
// and read for every row (capped), with string and bytes columns resolved
// through their dictionaries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/columnar/columnar_reader.h"
#include "morvane/columnar/dynamic_column.h"

namespace {

using morvane::RowId;
using morvane::columnar::BytesColumn;
using morvane::columnar::StrColumn;

// Rows read per column; a damaged row count cannot make the loop long.
constexpr RowId MAX_ROWS = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = morvane::columnar::ColumnarReader::open(
      morvane::FileSlice(morvane::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size))));
  if (!reader) return 0;
  auto columns = reader->list_columns();
  if (!columns) return 0;
  const RowId rows_to_read = std::min<RowId>(reader->num_rows(), MAX_ROWS);
  for (const auto& [name, handle] : *columns) {
    (void)reader->read_columns(name);
    (void)handle.open_u64_lenient();
    auto column = handle.open();
    if (!column) continue;
    std::visit(
        [&](const auto& typed) {
          using C = std::decay_t<decltype(typed)>;
          if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
            std::vector<uint64_t> ords;
            std::vector<uint8_t> term;
            for (RowId row = 0; row < rows_to_read; ++row) {
              ords.clear();
              typed.term_ords(row, ords);
              for (const uint64_t ord : ords) (void)typed.dictionary().ord_to_term(ord, term);
            }
          } else {
            using T = std::decay_t<decltype(typed.values().get_val(0))>;
            std::vector<T> values;
            for (RowId row = 0; row < rows_to_read; ++row) {
              values.clear();
              typed.values_for_doc(row, values);
            }
          }
        },
        column->get());
  }
  return 0;
}
