// Fuzz target: client schemas and documents. The first line of the input is a
// schema definition as db.create takes it; each further line (a few at most)
// is a document as doc.add takes it. A schema that decodes is built into an
// engine schema, rendered as schema.get shows it, and written to and read
// back from its metadata JSON. A document that converts is turned back into
// JSON, and also written in the store's binary encoding and read back: the
// document read back must show the same JSON for its stored fields.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/byte_reader.h"
#include "morvane/common/write.h"
#include "morvane/schema/document/binary_deserializer.h"
#include "morvane/schema/document/binary_serializer.h"
#include "morvane/schema/schema.h"
#include "morvane/store/store_footer.h"
#include "vesk_indexer/document/document_conversion.h"
#include "vesk_indexer/rpc/json_line_reader.h"
#include "vesk_indexer/schema/schema_definition.h"

namespace {

constexpr int MAX_DOCUMENTS = 8;

void convert_document(std::string_view line, const morvane::Schema& schema) {
  auto value = vesk::parse_json_line(line);
  if (!value) return;
  auto document = vesk::json_to_document(*value, schema);
  if (!document) return;
  const nlohmann::json shown = vesk::doc_to_json(*document, schema);

  std::vector<uint8_t> bytes;
  morvane::VecWriter writer(bytes);
  auto written = morvane::BinaryDocumentSerializer(writer, schema).serialize_doc(*document);
  // A converted document is one the engine can store.
  FUZZ_CHECK(written.has_value());
  morvane::ByteReader reader(bytes);
  auto read_back = morvane::deserialize_compact_doc(reader, morvane::store::DOC_STORE_VERSION);
  FUZZ_CHECK(read_back.has_value());
  // The store keeps the stored fields only.
  nlohmann::json expected = shown;
  for (auto it = expected.begin(); it != expected.end();) {
    const morvane::Field field = schema.get_field(it.key()).value();
    it = schema.get_field_entry(field).is_stored() ? std::next(it) : expected.erase(it);
  }
  FUZZ_CHECK(vesk::doc_to_json(*read_back, schema) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t end_of_schema = text.find('\n');
  auto value = vesk::parse_json_line(text.substr(0, end_of_schema));
  if (!value) return 0;
  auto definition = vesk::decode_schema_definition(*value);
  if (!definition) return 0;
  auto schema = vesk::build_schema(*definition);
  if (!schema) return 0;
  (void)vesk::schema_fields_to_json(*schema);
  // The schema survives its trip through the index metadata.
  auto reloaded = morvane::Schema::from_json(nlohmann::json::parse(schema->to_json().dump()));
  FUZZ_CHECK(reloaded.has_value());
  FUZZ_CHECK(reloaded->to_json() == schema->to_json());

  size_t start = end_of_schema;
  for (int n = 0; n < MAX_DOCUMENTS && start != std::string_view::npos; ++n) {
    const size_t end = text.find('\n', start + 1);
    convert_document(text.substr(start + 1, end == std::string_view::npos ? end : end - start - 1),
                     *schema);
    start = end;
  }
  return 0;
}
