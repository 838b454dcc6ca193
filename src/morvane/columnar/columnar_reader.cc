/*
 * Opens a columnar file by reading its fixed 20-byte footer from the end, checking the magic and
 * version, and splitting the rest into the columns area and the column dictionary. Lookups stream
 * entries of that dictionary, by name range or in full, and collect() turns each entry's key and
 * byte range into a name and a DynamicColumnHandle over the matching slice of the columns area.
 * Each handle carries the file's format version, so the column code can decode the older layout
 * too.
 */
#include "morvane/columnar/columnar_reader.h"

#include "morvane/columnar/columnar_format.h"
#include "morvane/common/little_endian.h"

namespace morvane::columnar {
namespace {

// The one error used for every malformed footer or dictionary entry.
IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

}  // namespace

Result<ColumnarReader, IoError> ColumnarReader::open(const FileSlice& file) {
  // A file shorter than the footer cannot be parsed at all, and is reported as end of file rather
  // than as invalid data.
  if (file.len() < COLUMNAR_FOOTER_LEN) return Err(IoError::unexpected_eof());
  const auto [body, footer_slice] = file.split_from_end(COLUMNAR_FOOTER_LEN);
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes footer, footer_slice.read_bytes());
  // Offsets 0, 8, 12 and 16 mirror ColumnarSerializer::finish.
  const uint64_t dictionary_len = load_u64_le(footer.data());
  const uint32_t num_rows = load_u32_le(footer.data() + 8);
  const uint32_t version = load_u32_le(footer.data() + 12);
  const uint32_t magic = load_u32_le(footer.data() + 16);
  if (magic != COLUMNAR_MAGIC || (version != 1 && version != 2)) return Err(invalid_data());
  // Checked before the split below, so a damaged length cannot reach past the start of the file.
  if (dictionary_len > body.len()) return Err(invalid_data());
  // The columns area starts at file offset 0, so the dictionary's ranges, which are offsets from
  // the start of the file, index column_data_ directly.
  const auto [column_data, dictionary_slice] = body.split_from_end(dictionary_len);
  MORVANE_ASSIGN_OR_RETURN(auto dictionary,
                           sstable::Dictionary<sstable::RangeSSTable>::open(dictionary_slice));
  return ColumnarReader(column_data, std::move(dictionary), num_rows, version);
}

template <class Stream>
Result<std::vector<std::pair<std::string, DynamicColumnHandle>>, IoError> ColumnarReader::collect(
    Stream stream) const {
  std::vector<std::pair<std::string, DynamicColumnHandle>> columns;
  while (true) {
    MORVANE_ASSIGN_OR_RETURN(const bool more, stream.advance());
    if (!more) break;
    const std::span<const uint8_t> key = stream.key();
    if (key.empty()) return Err(IoError::invalid_data("Empty column name."));
    // The key ends with the type code, so the type is known without parsing the name.
    const uint8_t code = key.back();
    const std::optional<ColumnType> type = column_type_from_code(code);
    if (!type) {
      return Err(IoError::invalid_data("Unknown column code `" + std::to_string(code) + "`"));
    }
    // The name is what precedes the 0x00 separator and the code.
    const size_t name_len = key.size() >= 2 ? key.size() - 2 : 0;
    const ByteRange range = stream.value();
    // Rejects reversed ranges and ranges past the columns area before slicing.
    if (range.start > range.end || range.end > column_data_.len()) return Err(invalid_data());
    columns.emplace_back(std::string(reinterpret_cast<const char*>(key.data()), name_len),
                         DynamicColumnHandle(column_data_.slice(range), *type, format_version_));
  }
  return columns;
}

Result<std::vector<std::pair<std::string, DynamicColumnHandle>>, IoError>
ColumnarReader::list_columns() const {
  MORVANE_ASSIGN_OR_RETURN(auto stream, column_dictionary_.stream());
  return collect(std::move(stream));
}

Result<std::vector<DynamicColumnHandle>, IoError> ColumnarReader::read_columns(
    std::string_view name) const {
  // Every key for `name` begins with name plus 0x00, so [name 0x00, name 0x01) holds exactly those
  // keys; for "a" the key "ab..." sorts after "a" 0x01 because 'b' is above 0x01, so it is
  // excluded. Since the code is the last byte, handles come back in type-code order.
  std::vector<uint8_t> lower(name.begin(), name.end());
  lower.push_back(0);
  std::vector<uint8_t> upper(name.begin(), name.end());
  upper.push_back(1);
  MORVANE_ASSIGN_OR_RETURN(auto stream,
                           column_dictionary_.range().ge(lower).lt(upper).into_stream());
  MORVANE_ASSIGN_OR_RETURN(auto columns, collect(std::move(stream)));
  std::vector<DynamicColumnHandle> handles;
  handles.reserve(columns.size());
  for (auto& [column_name, handle] : columns) handles.push_back(std::move(handle));
  return handles;
}

}  // namespace morvane::columnar
