// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.
//
//   make_corpus OUTPUT_DIR
//
// The decoder seeds are the files of a real segment: the fuzz database is
// built in a temporary directory and each of its segment files is cut the
// way the engine reads it (footer split off, composite sections opened). The
// sorted string tables come from the table writer, and the JSON seeds (queries,
// schemas and documents, request lines) are written out below. Files are named
// after what they hold, so running this again replaces the seeds in place
// (the segment ones take the segment's random id out of their names).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_database.h"
#include "fuzz/fuzz_util.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/directory/composite_file.h"
#include "morvane/directory/footer.h"
#include "morvane/schema/field.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/sstable_v2_test_util.h"
#include "morvane/termdict/term_dictionary.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vesk::Json;

// Terms per postings seed (the target reads at most 64).
constexpr size_t TERMS_PER_SEED = 64;

// Output root, set once by main from its argument; every seed is written beneath it as
// <target>/<name>.
fs::path g_out;

// Creates the target's directory if needed and truncates any file of the same name, which is how a
// rerun replaces seeds in place rather than adding to them.
void write_seed(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the string's bytes as they are, with no terminator and no added newline.
void write_text_seed(const std::string& target, const std::string& name, const std::string& text) {
  write_seed(target, name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies a slice's contents into a plain vector; `value()` assumes the read succeeds.
Bytes to_bytes(const morvane::FileSlice& slice) {
  const morvane::OwnedBytes bytes = slice.read_bytes().value();
  return Bytes(bytes.as_slice().begin(), bytes.as_slice().end());
}

// Wraps bytes as a FileSlice, the form in which the engine's readers take a file.
morvane::FileSlice slice_of(const Bytes& bytes) {
  return morvane::FileSlice(morvane::OwnedBytes::from_vector(bytes));
}

// The payload of a footed file.
morvane::FileSlice payload_of(const Bytes& file) {
  // The file must carry a footer, since `value()` assumes extraction succeeds; `second` is the
  // payload with the footer split off.
  return morvane::Footer::extract_footer(slice_of(file)).value().second;
}

// Builds inputs in the postings target's layout: two option bytes, a part of 20-byte TermInfos, a
// part holding the postings section, then the positions section as the rest.
void postings_seeds(const std::string& segment, const morvane::Schema& schema,
                    const std::map<std::string, Bytes>& files) {
  auto terms = morvane::CompositeFile::open(payload_of(files.at("term"))).value();
  auto postings = morvane::CompositeFile::open(payload_of(files.at("idx"))).value();
  auto positions = morvane::CompositeFile::open(payload_of(files.at("pos"))).value();
  for (const auto& [addr, range] : terms.sections()) {
    // Fields with no index record option have no postings to walk, so no seed is made for them.
    const auto option = schema.get_field_entry(morvane::Field(addr.field)).index_record_option();
    if (!option) continue;
    const Bytes postings_section = to_bytes(*postings.open_read(addr.field));
    const Bytes positions_section = to_bytes(*positions.open_read(addr.field));
    auto dictionary = morvane::termdict::TermDictionary::open(*terms.open_read(addr.field)).value();
    auto stream = dictionary.stream();
    Bytes infos;
    size_t seed = 0;
    auto flush = [&] {
      // Both the record option and the requested option are the field's own, so the seed reads
      // postings exactly as they were written.
      Bytes input = {static_cast<uint8_t>(*option), static_cast<uint8_t>(*option)};
      vesk::fuzz::append_part(input, infos);
      // The section without its u64 token count, as the reader hands it on.
      vesk::fuzz::append_part(input, std::span(postings_section).subspan(8));
      // Appended without a length prefix, because the target takes everything after the postings
      // part as positions.
      input.insert(input.end(), positions_section.begin(), positions_section.end());
      // Seeds are named by segment, field and a counter that starts at 0 for each field.
      write_seed("postings", segment + "_field" + std::to_string(addr.field) + "_" + std::to_string(seed++), input);
      infos.clear();
    };
    while (stream.advance()) {
      const auto& info = stream.value();
      // Each value is cut to u32 because the target reads every TermInfo field as a u32, giving 5
      // × 4 = 20 bytes per term.
      for (uint64_t v : {uint64_t{info.doc_freq}, uint64_t{info.postings_range.start}, uint64_t{info.postings_range.end},
                         uint64_t{info.positions_range.start}, uint64_t{info.positions_range.end}}) {
        vesk::fuzz::append_u32(infos, static_cast<uint32_t>(v));
      }
      // 20 bytes per term, so a flush comes at 64 × 20 = 1280 bytes, matching the most terms the
      // target reads from one input.
      if (infos.size() / 20 == TERMS_PER_SEED) flush();
    }
    // Writes the last, partly filled batch; a field whose dictionary yields no terms gets no seed.
    if (!infos.empty()) flush();
  }
}

// Groups the index directory's files by segment and cuts each one the way the engine reads it,
// writing one seed per cut.
void segment_seeds(const fs::path& index_dir, const morvane::Schema& schema) {
  // Files by segment, then by extension.
  std::map<std::string, std::map<std::string, Bytes>> segments;
  for (const auto& entry : fs::directory_iterator(index_dir)) {
    const std::string name = entry.path().filename().string();
    const size_t dot = name.find('.');
    // Skips hidden files, meta.json and any name without a dot, none of which belong to a segment.
    if (name.starts_with('.') || name == "meta.json" || dot == std::string::npos) continue;
    std::string ext = name.substr(dot + 1);
    // "<opstamp>.del": the opstamp is not part of the seed's name.
    if (ext.ends_with("del")) ext = "del";
    // The part before the first dot is the segment id, so every file of one segment lands in the
    // same inner map.
    segments[name.substr(0, dot)][ext] = read_file(entry.path());
  }
  // Segments are numbered in the map's id order, so the seed names carry an ordinal instead of the
  // random id.
  int ordinal = 0;
  for (const auto& [id, files] : segments) {
    const std::string segment = "segment" + std::to_string(ordinal++);
    for (const auto& [ext, bytes] : files) {
      // The whole footed file, as it lies on disk, goes to the footer and composite target.
      write_seed("footer_composite", segment + "_" + ext, bytes);
      // Every grouped file is treated as footed here, since payload_of assumes a footer.
      const Bytes payload = to_bytes(payload_of(bytes));
      if (ext == "store") write_seed("store", segment, payload);
      if (ext == "fast") write_seed("columnar", segment, payload);
      if (ext == "del") write_seed("alive_bitset", segment, payload);
      // Each section of the term composite becomes one dictionary seed, named after its field.
      if (ext == "term") {
        auto composite = morvane::CompositeFile::open(slice_of(payload)).value();
        for (const auto& [addr, range] : composite.sections()) {
          write_seed("termdict", segment + "_field" + std::to_string(addr.field),
                     to_bytes(*composite.open_section(addr.field, addr.idx)));
        }
      }
    }
    // postings_seeds looks up the idx and pos files with `at`, so it is only called when the
    // segment has a term file.
    if (files.contains("term")) postings_seeds(segment, schema, files);
  }
}

void sstable_seeds() {
  namespace testing = morvane::sstable::testing;
  // A fixed seed makes the generator, and so the keys and tables, the same on each run.
  std::mt19937_64 rng(20261216);
  // One table to generate: the seed's name suffix, the key shape, the number of keys, the block
  // length, and whether the table is converted to the v2 format.
  struct Shape {
    const char* name;
    testing::KeyShape shape;
    size_t count;
    size_t block_len;
    bool v2;
  };
  for (const Shape& table : {Shape{"words", testing::KeyShape::Words, 40, 4000, false},
                             Shape{"zstd_blocks", testing::KeyShape::LongPrefixes, 60, 4000, false},
                             Shape{"small_blocks", testing::KeyShape::Binary, 200, 24, false},
                             Shape{"extremes_v2", testing::KeyShape::Extremes, 100, 30, true}}) {
    const testing::KeySet keys = testing::random_keys(table.shape, table.count, rng);
    Bytes range_table = testing::build_range_table(testing::adjacent_ranges(keys, rng), table.block_len);
    // The v2 table is derived from the range table just built, with the same block length.
    if (table.v2) range_table = testing::to_v2(range_table, table.block_len, true);
    write_seed("sstable", std::string("range_") + table.name, range_table);
    // Void tables are only written for shapes that stay in the first format.
    if (!table.v2) write_seed("sstable", std::string("void_") + table.name, testing::build_void_table(keys, table.block_len));
  }
}

void query_seeds() {
  // Values are picked to hit documents of the fuzz database; for example, for k = 2, fuzz_document
  // gives month 1 + 2 = 3, day 1 + 2 = 3 and hour 2, so term_date matches "2024-03-03T02:00:00Z",
  // and term_json "s3" matches every k with k % 7 == 3.
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"all", R"({"type":"all"})"},
      {"match_text", R"({"type":"match","field":"title","value":"apple pie","boost":1.5})"},
      {"match_raw", R"({"type":"match","field":"code","value":"C-3"})"},
      {"term_str", R"({"type":"term","field":"tag","value":"even"})"},
      {"term_u64", R"({"type":"term","field":"n","value":42})"},
      {"term_i64", R"({"type":"term","field":"i","value":-3})"},
      {"term_f64", R"({"type":"term","field":"f","value":2.5})"},
      {"term_bool", R"({"type":"term","field":"flag","value":true})"},
      {"term_date", R"({"type":"term","field":"d","value":"2024-03-03T02:00:00Z"})"},
      {"term_json", R"({"type":"term","field":"meta","value":"s3"})"},
      {"phrase", R"({"type":"phrase","field":"title","value":"apple pie"})"},
      {"phrase_body", R"({"type":"phrase","field":"body","value":"pear plum fig","slop":1})"},
      {"fuzzy", R"({"type":"fuzzy","field":"title","value":"aple","distance":1})"},
      {"fuzzy_prefix", R"({"type":"fuzzy","field":"body","value":"kiw","distance":2,"prefix":true})"},
      {"range_u64", R"({"type":"range","field":"n","gte":10,"lt":20})"},
      {"range_i64", R"({"type":"range","field":"i","gt":-10,"lte":10})"},
      {"range_f64", R"({"type":"range","field":"f","gte":1.5,"lte":99.5})"},
      {"range_date", R"({"type":"range","field":"d","gte":"2024-02-01T00:00:00Z","lt":"2024-05-01T00:00:00Z"})"},
      {"regex", R"({"type":"regex","field":"body","value":"p[a-z]+"})"},
      {"prefix", R"({"type":"prefix","field":"title","value":"pe"})"},
      {"boolean", R"({"type":"boolean","must":[{"type":"match","field":"body","value":"apple"}],"should":[{"type":"term","field":"tag","value":"odd"}],"must_not":[{"type":"range","field":"n","gte":100}]})"},
      {"boost", R"({"type":"boost","query":{"type":"match","field":"title","value":"tart"},"boost":2.5})"},
      {"nested", R"({"type":"boolean","should":[{"type":"boost","query":{"type":"phrase","field":"title","value":"pear tart"},"boost":0.5},{"type":"prefix","field":"code","value":"C-"}]})"},
  };
  for (const auto& [name, text] : queries) write_text_seed("query", name, text);
}

void schema_document_seeds() {
  // The seed is the schema as JSON, followed by documents 0, 7 and 13, each on its own line.
  const std::string every_type = vesk::fuzz::fuzz_schema().dump();
  std::string docs;
  for (int k : {0, 7, 13}) docs += "\n" + vesk::fuzz::fuzz_document(k).dump();
  write_text_seed("schema_document", "every_type", every_type + docs);
  // A schema given as arrays of positional values, and a document whose u64 is the largest value a
  // u64 holds.
  write_text_seed("schema_document", "by_position",
                  R"([[["title","text",true,true,false,"en_stem"],["n","u64",true,true,true],["b","bytes"]]])"
                  "\n" R"({"title":"Running dogs","n":18446744073709551615})");
  write_text_seed("schema_document", "json_field",
                  R"({"fields":[{"name":"j","type":"json","stored":true},{"name":"ip","type":"ip"}]})"
                  "\n" R"({"j":{"a":[1,2.5,"x",{"b":null}],"c":true,"d":"2024-01-01T00:00:00Z"}})");
  // Dates at the edges: a fractional second with an offset, and the last second of year 9999.
  write_text_seed("schema_document", "dates",
                  R"({"fields":[{"name":"d","type":"date","fast":true},{"name":"s","type":"str","tokenizer":"raw"}]})"
                  "\n" R"({"d":"1970-01-01T00:00:00.123456789+02:00","s":"x"})" "\n" R"({"d":"9999-12-31T23:59:59Z"})");
}

// Each entry is one JSON-RPC request, or several separated by newlines, including a call to an
// unknown method and a line of truncated JSON.
void request_line_seeds() {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"health", R"({"jsonrpc":"2.0","method":"rpc.health","id":1})"},
      {"ping", R"({"jsonrpc":"2.0","method":"server.ping","id":"a"})"},
      {"stats", R"({"jsonrpc":"2.0","method":"server.stats","id":2})"},
      {"discover", R"({"jsonrpc":"2.0","method":"rpc.discover","id":3})"},
      {"db_list", R"({"jsonrpc":"2.0","method":"db.list","id":4})"},
      {"db_info", R"({"jsonrpc":"2.0","method":"db.info","id":5})"},
      {"schema_get", R"({"jsonrpc":"2.0","method":"schema.get","id":6})"},
      {"db_select", R"({"jsonrpc":"2.0","method":"db.select","params":["fuzzdb"],"id":7})"},
      {"db_create", R"({"jsonrpc":"2.0","method":"db.create","params":{"name":"other","schema":{"fields":[{"name":"t","type":"text"}]}},"id":8})"},
      {"db_close", R"({"jsonrpc":"2.0","method":"db.close","params":{"name":"fuzzdb"},"id":9})"},
      {"db_delete", R"({"jsonrpc":"2.0","method":"db.delete","params":{"name":"fuzzdb"},"id":10})"},
      {"doc_add", R"({"jsonrpc":"2.0","method":"doc.add","params":{"document":{"title":"new","n":5,"tag":"x"}},"id":11})"},
      {"doc_add_batch", R"({"jsonrpc":"2.0","method":"doc.add_batch","params":[[{"title":"a"},{"i":-1}]],"id":12})"},
      {"doc_delete", R"({"jsonrpc":"2.0","method":"doc.delete","params":{"field":"tag","value":"even"},"id":13})"},
      {"commit", R"({"jsonrpc":"2.0","method":"doc.add","params":[{"title":"c"}],"id":14})" "\n"
                 R"({"jsonrpc":"2.0","method":"index.commit","id":15})"},
      {"reload", R"({"jsonrpc":"2.0","method":"index.reload","id":16})"},
      {"search", R"({"jsonrpc":"2.0","method":"search.query","params":{"query":{"type":"match","field":"title","value":"apple"},"limit":5,"offset":1},"id":17})"},
      {"count", R"({"jsonrpc":"2.0","method":"search.count","params":[{"type":"range","field":"n","gte":3}],"id":18})"},
      {"exit", R"({"jsonrpc":"2.0","method":"server.exit","id":19})"},
      {"unknown", R"({"jsonrpc":"2.0","method":"no.such","params":null,"id":null})"},
      {"bad_json", R"({"jsonrpc":"2.0","method":)"},
  };
  // A newline is appended so the last request of each seed is a complete line.
  for (const auto& [name, text] : lines) write_text_seed("request_line", name, text + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks a usage error, as replay_main does.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  // The database is built in a throwaway directory, so the seeds never depend on an existing
  // index.
  const fs::path base = vesk::fuzz::make_temp_dir("vesk-make-corpus-");
  {
    auto manager = std::make_shared<vesk::IndexManager>(base);
    vesk::fuzz::prepare_fuzz_database(manager);
    // The schema is read from the open handle before close_all, because the segment cutting below
    // needs it to find each field's record option.
    const morvane::Schema schema = manager->open(vesk::fuzz::FUZZ_DATABASE).value()->schema();
    manager->close_all();
    // The segment files are read only after close_all has closed the database.
    segment_seeds(base / vesk::fuzz::FUZZ_DATABASE, schema);
  }
  // Runs after the block has ended, so the manager has already been released when its directory is
  // removed.
  fs::remove_all(base);
  // The remaining seeds need no database and are written from generated or fixed data.
  sstable_seeds();
  query_seeds();
  schema_document_seeds();
  request_line_seeds();
  return 0;
}
