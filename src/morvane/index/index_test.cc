/*
 * Tests index creation, reopening, the exact bytes and reading rules of "meta.json", the error
 * texts for a missing index or schema, and garbage collection of unregistered segment files. Each
 * fixture test gets its own directory from `mkdtemp`, which `TearDown` removes. It also parses the
 * shared two-field schema. One test outside the fixture checks that schema failures become engine
 * errors.
 */
#include "morvane/index/index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "morvane/index/segment.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// The two-field schema used by every fixture test: a stored, positioned text field and a fast,
// stored u64.
constexpr const char* SCHEMA_JSON = R"([
  {"name": "title", "type": "text", "options": {"indexing": {"record": "position", "fieldnorms": true, "tokenizer": "default"}, "stored": true, "fast": false}},
  {"name": "year", "type": "u64", "options": {"indexed": true, "fieldnorms": true, "fast": true, "stored": true}}
])";

// The exact meta.json of an index created with default settings. It has no dedicated-thread key,
// empty segments, opstamp 0, no payload and a final newline.
constexpr const char* FRESH_META_JSON = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
  "schema": [
    {
      "name": "title",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "default"
        },
        "stored": true,
        "fast": false
      }
    },
    {
      "name": "year",
      "type": "u64",
      "options": {
        "indexed": true,
        "fieldnorms": true,
        "fast": true,
        "stored": true
      }
    }
  ],
  "opstamp": 0
}
)";

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in the buffer itself, so `tmpl` holds the created path
    // afterwards.
    char tmpl[] = "/tmp/morvane-index-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto schema = Schema::from_json_text(SCHEMA_JSON);
    ASSERT_TRUE(schema) << schema.error().to_string();
    schema_ = *schema;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read_file(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file is truncated so each new content fully replaces the old meta.json.
  void write_file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << content;
  }

  fs::path dir_;
  Schema schema_;
};

TEST_F(IndexTest, CreateWritesMetaJsonAndReopens) {
  auto index = IndexBuilder().schema(schema_).create_in_dir(dir_);
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_EQ(read_file("meta.json"), FRESH_META_JSON);

  auto reopened = Index::open_in_dir(dir_);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(reopened->schema(), schema_);
  EXPECT_EQ(reopened->settings(), IndexSettings{});
  EXPECT_TRUE(reopened->searchable_segment_metas()->empty());
  // "en_stem" is expected from the default analyzer registry.
  EXPECT_TRUE(reopened->tokenizers().get("en_stem").has_value());

  // A second create must fail and leave meta.json unchanged.
  auto again = IndexBuilder().schema(schema_).create_in_dir(dir_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Index already exists");
  EXPECT_EQ(read_file("meta.json"), FRESH_META_JSON);
}

TEST_F(IndexTest, SettingsAndPayloadRoundTrip) {
  IndexSettings settings;
  settings.docstore_compression = store::Compressor::None;
  settings.docstore_compress_dedicated_thread = false;
  settings.docstore_blocksize = 1000;
  auto index = IndexBuilder().schema(schema_).settings(settings).create_in_dir(dir_);
  ASSERT_TRUE(index) << index.error().to_string();
  // With non-default settings, the dedicated-thread key is written between compression and
  // blocksize.
  EXPECT_NE(read_file("meta.json").find(R"("index_settings": {
    "docstore_compression": "none",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 1000
  },)"), std::string::npos);

  IndexMeta meta{settings, {}, schema_, 42, "commit message"};
  // A segment with max_doc 7 and 2 deleted docs (delete opstamp 40) should report 7 - 2 = 5 live
  // docs after reloading.
  meta.segments.push_back(index->new_segment_meta(SegmentId::generate(), 0).with_max_doc(7).with_delete_meta(2, 40));
  ASSERT_TRUE(save_metas(meta, index->directory()));
  auto loaded = index->load_metas();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // Comparing the serialized text checks that every field survives the round trip, including the
  // segment's delete meta.
  EXPECT_EQ(loaded->to_meta_json(), meta.to_meta_json());
  EXPECT_EQ(loaded->payload, "commit message");
  EXPECT_EQ(loaded->segments.at(0).num_docs(), 5u);
}

TEST_F(IndexTest, MetaJsonReadingRules) {
  ASSERT_TRUE(IndexBuilder().schema(schema_).create_in_dir(dir_));
  const std::string schema_text = schema_.to_json().dump();
  struct Row {
    const char* name;
    std::string content;
    const char* error_fragment;  // nullptr: opens
  };
  // Each row overwrites meta.json in the created index and reopens it. Rows with no error fragment
  // must open with opstamp 3: settings may be missing or partial, and unknown keys such as "extra"
  // are ignored. The other rows must fail with text containing the fragment. Invalid UTF-8 is
  // caught before any JSON parsing.
  const Row rows[] = {
      {"no index_settings", R"({"segments":[],"schema":)" + schema_text + R"(,"opstamp":3,"extra":1})", nullptr},
      {"partial index_settings", R"({"index_settings":{"docstore_blocksize":5},"segments":[],"schema":)" + schema_text + R"(,"opstamp":3})", nullptr},
      {"repeated key", R"({"segments":[],"schema":)" + schema_text + R"(,"opstamp":3,"opstamp":4})",
       "Data corrupted: 'Data corruption (in file `meta.json`): Meta file cannot be deserialized. \"duplicate field `opstamp`\". Content: "},
      {"missing opstamp", R"({"segments":[],"schema":)" + schema_text + "}", "missing field `opstamp`"},
      {"not json", "{nope", "Meta file cannot be deserialized. \"parse error at line 1, column 3: syntax error"},
      {"content is quoted", "[\n]", "Content: \"[\\n]\""},
      {"invalid utf8", "{\"a\":\"\xFF\"}",
       "Data corrupted: 'Data corruption (in file `meta.json`): Meta file does not contain valid utf8 file.'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file("meta.json", row.content);
    auto index = Index::open_in_dir(dir_);
    if (row.error_fragment == nullptr) {
      ASSERT_TRUE(index) << index.error().to_string();
      // `load_metas` rereads the file written for this row.
      EXPECT_EQ(index->load_metas()->opstamp, 3u);
    } else {
      ASSERT_FALSE(index);
      EXPECT_NE(index.error().to_string().find(row.error_fragment), std::string::npos)
          << index.error().to_string();
    }
  }
}

TEST_F(IndexTest, OpenWithoutIndexAndCreateWithoutSchema) {
  auto missing = Index::open_in_dir(dir_);
  ASSERT_FALSE(missing);
  // With no meta.json, opening fails with a read error that names FileDoesNotExist and the file.
  EXPECT_NE(missing.error().to_string().find("FileDoesNotExist"), std::string::npos)
      << missing.error().to_string();
  EXPECT_NE(missing.error().to_string().find("meta.json"), std::string::npos);

  auto no_schema = IndexBuilder().create_in_dir(dir_);
  ASSERT_FALSE(no_schema);
  EXPECT_EQ(no_schema.error().to_string(),
            "Missing required index builder argument when open/create index: 'schema'");
  // The missing-schema failure must happen before anything is written.
  EXPECT_FALSE(fs::exists(dir_ / "meta.json"));
}

TEST_F(IndexTest, GarbageCollectionKeepsExactlyTheLiveSegments) {
  auto index = IndexBuilder().schema(schema_).create_in_dir(dir_);
  ASSERT_TRUE(index) << index.error().to_string();
  auto write_component = [](const Segment& segment, SegmentComponent component) {
    auto writer = segment.open_write(component);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write_all(std::string_view("payload")));
    // `terminate` finishes the component file. The reader later reports only the 7 payload bytes,
    // without the footer.
    ASSERT_TRUE(std::move(**writer).terminate());
  };
  Segment kept = index->new_segment();
  write_component(kept, SegmentComponent::Postings);
  write_component(kept, SegmentComponent::Store);
  std::string dropped_postings;
  {
    Segment dropped = index->new_segment();
    write_component(dropped, SegmentComponent::Postings);
    dropped_postings = dropped.relative_path(SegmentComponent::Postings);
  }
  // Files to keep: everything the inventory still lists, plus meta.json.
  auto living = [&] {
    std::set<fs::path> files;
    for (const std::string& file : index->inventory()->all_files()) files.insert(file);
    files.insert("meta.json");
    return files;
  };
  auto result = index->directory().collect_garbage(living);
  ASSERT_TRUE(result) << result.error().to_string();
  // Exactly one file may be removed: the dropped segment's postings. The kept segment's files and
  // meta.json must survive.
  ASSERT_EQ(result->deleted_files.size(), 1u);
  EXPECT_EQ(result->deleted_files[0], dropped_postings);
  EXPECT_FALSE(fs::exists(dir_ / dropped_postings));
  EXPECT_TRUE(fs::exists(dir_ / kept.relative_path(SegmentComponent::Postings)));
  EXPECT_TRUE(fs::exists(dir_ / "meta.json"));

  auto payload = kept.open_read(SegmentComponent::Store);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->read_bytes()->len(), 7u);  // footer stripped
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Wraps schema parsing and a field lookup so that both error kinds pass through
// `MORVANE_ASSIGN_OR_RETURN` and `MORVANE_TRY` into `MorvaneError`.
Result<Schema, MorvaneError> read_schema(std::string_view text) {
  MORVANE_ASSIGN_OR_RETURN(Schema schema, Schema::from_json_text(text));
  MORVANE_TRY(schema.get_field("title"));
  return schema;
}

TEST(SchemaErrorConversionTest, SchemaFailuresBecomeEngineErrors) {
  auto bad = read_schema("[");
  ASSERT_FALSE(bad);
  // `rfind` with position 0 matches only at the start, so this checks that the message begins with
  // the schema-error prefix.
  EXPECT_EQ(bad.error().to_string().rfind("Schema error: '", 0), 0u) << bad.error().to_string();
  auto missing = read_schema("[]");
  ASSERT_FALSE(missing);
  // "[]" parses as an empty schema, so the failure comes from the "title" lookup instead.
  EXPECT_EQ(missing.error().to_string(), "The field does not exist: 'title'");
}

}  // namespace
}  // namespace morvane
