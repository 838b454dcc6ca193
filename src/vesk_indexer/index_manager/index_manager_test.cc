/*
 * Tests of IndexManager and dir_size, each run against a fresh temporary base directory. The
 * helpers build a one-field schema, add documents through a handle's writer guard and take
 * snapshots of directories, so that tests can compare what is on disk before and after. Most tests
 * go through the manager's public calls in order (create, add, commit, close or close_all, then
 * open again), and check both the returned result and the state on disk. The link tests check that
 * names under the base never reach files outside it and that sizes never follow links below the
 * top.
 */
#include "vesk_indexer/index_manager/index_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "morvane/directory/test_util.h"
#include "vesk_indexer/document/document_conversion.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;

// A schema with the single Text field "title", the smallest one the engine accepts and the one
// every test database uses.
SchemaDefinition title_schema() {
  FieldDefinition title;
  title.name = "title";
  title.type = FieldType::Text;
  return SchemaDefinition{{title}};
}

// Converts the title to a document against the handle's own schema and adds it while holding the
// writer guard; it never commits, so the document stays invisible to searchers until a commit and
// a reload.
void add_title(IndexHandle& handle, const std::string& title) {
  auto doc = json_to_document(nlohmann::json{{"title", title}}, handle.schema());
  ASSERT_TRUE(doc) << doc.error().to_string();
  // The guard holds writer_mu_ until the function returns, so a commit from another thread cannot
  // run in the middle of this add.
  auto guard = handle.writer();
  ASSERT_TRUE(guard->add_document(std::move(doc).value()));
}

// Only the direct entries of `dir`, sorted, so comparisons do not depend on directory order.
std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes exactly `bytes` characters with no newline, so the file's size equals `bytes` and size
// sums can be worked out by hand.
void write_file(const fs::path& path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }

// Invalid names must fail every entry point without touching the disk, and open, close and remove
// must all report them as not found.
TEST(IndexManagerTest, NamesThatAreNoSinglePathComponentNeverDenoteADatabase) {
  TempDir base;
  IndexManager manager(base.path());
  struct Row {
    const char* label;
    std::string name;
    bool valid;
  };
  // Only the exact names "." and ".." are refused, so "a..b" and "..." are ordinary names.
  const Row rows[] = {
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"slash", "a/b", false},
      {"leading slash", "/etc", false},
      {"traversal", "../x", false},
      {"nul", std::string("a\0b", 3), false},
      {"plain", "notes", true},
      {"dots inside", "a..b", true},
      {"three dots", "...", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(is_valid_database_name(row.name), row.valid);
    if (row.valid) continue;
    std::string not_found = "Database not found: " + row.name;
    auto opened = manager.open(row.name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), not_found);
    EXPECT_EQ(opened.error().code(), -32001);
    auto closed = manager.close(row.name);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().to_string(), not_found);
    auto removed = manager.remove(row.name);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string(), not_found);
    // create reports a bad name as an Io failure, so its code is INTERNAL_ERROR and not the
    // not-found code that the other three calls return.
    auto created = manager.create(row.name, title_schema());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), INTERNAL_ERROR);
    EXPECT_NE(created.error().to_string().find("invalid database name"), std::string::npos);
  }
  // Nothing was made or removed anywhere near the base directory.
  EXPECT_TRUE(dir_entries(base.path()).empty());
  // An empty name or "." would denote the base itself, so the test also checks that the base is
  // still present.
  EXPECT_TRUE(fs::exists(base.path()));
}

TEST(IndexManagerTest, OverlongNameIsRefusedWithoutLeavingAnything) {
  TempDir base;
  IndexManager manager(base.path());
  // 1000 bytes is one valid path component but longer than the file system allows, so the name
  // passes validation and mkdir then fails.
  const std::string name(1000, 'n');
  auto created = manager.create(name, title_schema());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(), "IO error: File name too long (os error 36)");
  auto opened = manager.open(name);
  ASSERT_FALSE(opened);
  // Once create has failed, nothing is on disk, so open reports not found rather than an engine
  // error.
  EXPECT_EQ(opened.error().to_string(), "Database not found: " + name);
  EXPECT_TRUE(dir_entries(base.path()).empty());
}

TEST(IndexManagerTest, CreateMakesAPrivateDirectoryAndAnOpenDatabase) {
  TempDir base;
  IndexManager manager(base.path());
  auto created = manager.create("notes", title_schema());
  ASSERT_TRUE(created) << created.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat((base.path() / "notes").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared; mode 0700 keeps the database private to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(manager.is_open("notes"));
  EXPECT_EQ((*created)->name(), "notes");
  EXPECT_EQ((*created)->path(), base.path() / "notes");
  EXPECT_EQ((*created)->schema().num_fields(), 1u);

  auto opened = manager.open("notes");
  ASSERT_TRUE(opened);
  // A second open of an open database returns the same IndexHandle from the table, not a new
  // engine index.
  EXPECT_EQ(opened->get(), created->get()) << "an open database is served from the table";

  auto again = manager.create("notes", title_schema());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Database already exists: notes");
  EXPECT_EQ(again.error().code(), -32002);
}

TEST(IndexManagerTest, SchemaTheEngineRefusesLeavesTheNameFree) {
  TempDir base;
  IndexManager manager(base.path());
  // A field listed twice is rejected by the engine's schema, after the directory has been made;
  // create must then remove that directory again.
  SchemaDefinition twice = title_schema();
  twice.fields.push_back(twice.fields[0]);
  auto refused = manager.create("notes", twice);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(base.path() / "notes"));
  EXPECT_FALSE(manager.is_open("notes"));
  auto created = manager.create("notes", title_schema());
  EXPECT_TRUE(created) << created.error().to_string();
}

TEST(IndexManagerTest, UnknownTokenizerIsRefusedAtCreate) {
  TempDir base;
  IndexManager manager(base.path());
  struct Row {
    FieldType type;
    const char* tokenizer;
    bool accepted;
  };
  const Row rows[] = {
      {FieldType::Text, "nope", false},
      {FieldType::Json, "nope", false},
      {FieldType::Text, "en_stem", true},
      {FieldType::Text, "raw", true},
  };
  // Each row gets its own name (db0 to db3), because accepted rows leave their database in place
  // and reusing a name would fail with DatabaseExists instead.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(field_type_tag(row.type)) + " " + row.tokenizer);
    SchemaDefinition definition = title_schema();
    definition.fields[0].type = row.type;
    definition.fields[0].tokenizer = row.tokenizer;
    const std::string name = "db" + std::to_string(n++);
    auto created = manager.create(name, definition);
    EXPECT_EQ(bool(created), row.accepted);
    if (row.accepted) continue;
    EXPECT_EQ(created.error().code(), -32004);
    EXPECT_EQ(created.error().to_string(),
              std::string("Invalid schema: unknown tokenizer '") + row.tokenizer + "' for field 'title'");
    EXPECT_FALSE(fs::exists(base.path() / name));
  }
}

// A directory that holds no index still occupies the name: create sees it as existing, open fails
// in the engine, and remove deletes it anyway.
TEST(IndexManagerTest, DirectoryWithoutIndexExistsButDoesNotOpen) {
  TempDir base;
  IndexManager manager(base.path());
  fs::create_directory(base.path() / "stray");
  write_file(base.path() / "stray" / "file", 3);

  auto created = manager.create("stray", title_schema());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(), "Database already exists: stray");
  auto opened = manager.open("stray");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), INTERNAL_ERROR);
  // rfind with position 0 checks for the prefix only, since the rest of the message comes from the
  // engine.
  EXPECT_EQ(opened.error().to_string().rfind("Index error: ", 0), 0u) << opened.error().to_string();
  EXPECT_TRUE(manager.remove("stray"));
  EXPECT_FALSE(fs::exists(base.path() / "stray"));
}

TEST(IndexManagerTest, CloseDropsUncommittedDocumentsAndKeepsCommittedOnes) {
  TempDir base;
  IndexManager manager(base.path());
  {
    auto handle = manager.create("notes", title_schema());
    ASSERT_TRUE(handle);
    add_title(**handle, "kept");
    ASSERT_TRUE((*handle)->commit());
    // "lost" is added after the commit and never committed, so close, which does not commit, must
    // discard it.
    add_title(**handle, "lost");
  }
  auto closed = manager.close("notes");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_FALSE(manager.is_open("notes"));
  // A second close finds nothing in the table but the directory still exists, so it returns false
  // instead of an error.
  auto closed_again = manager.close("notes");
  ASSERT_TRUE(closed_again);
  EXPECT_FALSE(*closed_again);
  EXPECT_TRUE(fs::exists(base.path() / "notes" / "meta.json"));

  auto reopened = manager.open("notes");
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  // Trace: one committed title ("kept") plus one dropped ("lost") gives 1 document after
  // reopening.
  EXPECT_EQ((*reopened)->searcher().num_docs(), 1u);
}

TEST(IndexManagerTest, CommitIsVisibleAfterReload) {
  TempDir base;
  IndexManager manager(base.path());
  auto handle = manager.create("notes", title_schema());
  ASSERT_TRUE(handle);
  add_title(**handle, "a");
  add_title(**handle, "b");
  auto opstamp = (*handle)->commit();
  ASSERT_TRUE(opstamp);
  // Both adds take opstamps before the commit does, so with adds at 0 and 1 the commit opstamp is
  // at least 2.
  EXPECT_GE(*opstamp, 2u) << "each add takes an opstamp before the commit's";
  EXPECT_EQ((*handle)->writer()->commit_opstamp(), *opstamp);
  // commit does not reload the reader, so without this reload the searcher would still see 0
  // documents.
  ASSERT_TRUE((*handle)->reload());
  EXPECT_EQ((*handle)->searcher().num_docs(), 2u);
}

TEST(IndexManagerTest, RemoveTakesTheDatabaseOffTableAndDisk) {
  TempDir base;
  IndexManager manager(base.path());
  auto handle = manager.create("notes", title_schema());
  ASSERT_TRUE(handle);
  // Releases the test's reference, so that once remove drops the table's entry, nothing holds the
  // IndexHandle open while its directory is deleted.
  handle->reset();
  ASSERT_TRUE(manager.remove("notes"));
  EXPECT_FALSE(manager.is_open("notes"));
  EXPECT_FALSE(fs::exists(base.path() / "notes"));
  auto opened = manager.open("notes");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "Database not found: notes");
  auto removed = manager.remove("notes");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code(), -32001);
}

TEST(IndexManagerTest, ListOpensEveryDatabaseAndSkipsStrays) {
  TempDir base;
  {
    IndexManager creator(base.path());
    auto a = creator.create("alpha", title_schema());
    ASSERT_TRUE(a);
    add_title(**a, "one");
    add_title(**a, "two");
    ASSERT_TRUE(creator.create("beta", title_schema()));
    // close_all commits alpha's two uncommitted adds; that commit is the only reason alpha lists 2
    // documents below.
    EXPECT_EQ(creator.close_all().size(), 2u);
  }
  // A plain file and an empty directory without an index must both be skipped by list, not
  // reported as errors.
  write_file(base.path() / "stray-file", 10);
  fs::create_directory(base.path() / "stray-empty-dir");

  IndexManager manager(base.path());
  auto listed = manager.list();
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<IndexInfo> infos = *listed;
  std::sort(infos.begin(), infos.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name, "alpha");
  EXPECT_EQ(infos[0].doc_count, 2u);
  EXPECT_EQ(infos[1].name, "beta");
  EXPECT_EQ(infos[1].doc_count, 0u);
  for (const IndexInfo& info : infos) {
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(manager.is_open(info.name));
    auto size = dir_size(base.path() / info.name);
    ASSERT_TRUE(size);
    EXPECT_GT(info.size_bytes, 0u);
    // list's size_bytes must match a fresh dir_size of the same directory, and is nonzero because
    // the engine writes files even for the empty beta.
    EXPECT_EQ(info.size_bytes, *size);
  }
  // The empty directory fails to open, so list must not leave it in the table.
  EXPECT_FALSE(manager.is_open("stray-empty-dir"));
}

TEST(IndexManagerTest, ListOfMissingBaseDirectoryIsEmpty) {
  TempDir base;
  // A missing base directory counts as holding no databases, not as an Io failure.
  IndexManager manager(base.path() / "not-there");
  auto listed = manager.list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST(IndexManagerTest, CloseAllCommitsEveryOpenDatabase) {
  TempDir base;
  IndexManager manager(base.path());
  for (const char* name : {"alpha", "beta"}) {
    auto handle = manager.create(name, title_schema());
    ASSERT_TRUE(handle);
    add_title(**handle, name);
  }
  std::vector<std::string> closed = manager.close_all();
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_FALSE(manager.is_open("alpha"));
  // After the first close_all the table is empty, so a second close_all commits nothing and
  // returns no names.
  EXPECT_TRUE(manager.close_all().empty());
  for (const char* name : {"alpha", "beta"}) {
    SCOPED_TRACE(name);
    auto reopened = manager.open(name);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    // Each database got one uncommitted add; 1 document after reopening shows that close_all
    // committed it.
    EXPECT_EQ((*reopened)->searcher().num_docs(), 1u);
  }
}

TEST(DirSizeTest, SumsFilesRecursivelyAndCountsLinksAsThemselves) {
  TempDir base;
  const fs::path root = base.path() / "root";
  fs::create_directories(root / "sub" / "deeper");
  write_file(root / "a", 5);
  write_file(root / "sub" / "b", 7);
  write_file(root / "sub" / "deeper" / "c", 11);
  const std::string target = "a-target-name-of-23-ch";
  // A symbolic link's own size is the length of its target text, so the dangling link adds
  // target.size() bytes.
  fs::create_symlink(target, root / "link");  // dangling: counts its own length
  const uint64_t expected = 5 + 7 + 11 + target.size();

  struct Row {
    const char* label;
    fs::path path;
    uint64_t expected;
  };
  const Row rows[] = {
      {"tree", root, expected},
      {"subtree", root / "sub", 18},
      {"regular file", root / "a", 0},
      {"missing", root / "missing", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto size = dir_size(row.path);
    ASSERT_TRUE(size) << size.error().to_string();
    EXPECT_EQ(*size, row.expected);
  }
  // A link to a directory is followed.
  fs::create_directory_symlink(root / "sub", base.path() / "via-link");
  // The top path is a link and is followed, so it measures sub's 18 bytes rather than the link's
  // own length.
  auto linked = dir_size(base.path() / "via-link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, 18u);
}

TEST(DirSizeTest, LinksBelowTheTopCountAsThemselves) {
  // Links that loop back, lead out of the tree or into it: the walk ends,
  // counts each file once and nothing outside.
  TempDir base;
  const fs::path root = base.path() / "root";
  const fs::path outside = base.path() / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  write_file(root / "a", 5);
  write_file(root / "sub" / "b", 7);
  write_file(outside / "big", 1000);
  struct Link {
    fs::path at;
    std::string target;
  };
  // The targets cover loops to the tree itself, parents, paths out of the tree, a self-reference,
  // a directory alias and a file alias; none of them may be entered.
  const Link links[] = {
      {root / "loop", "."},
      {root / "loop-absolute", root.string()},
      {root / "up", ".."},
      {root / "up-up", "../.."},
      {root / "out", outside.string()},
      {root / "sub" / "back", ".."},
      {root / "self", "self"},
      {root / "alias", "sub"},
      {root / "to-file", "a"},
  };
  uint64_t expected = 5 + 7;
  for (const Link& link : links) {
    fs::create_symlink(link.target, link.at);
    // Each link adds the length of its target text, whatever it points at; the 1000-byte file
    // outside never counts.
    expected += link.target.size();
  }
  auto size = dir_size(root);
  ASSERT_TRUE(size) << size.error().to_string();
  EXPECT_EQ(*size, expected);
  // A link at the top is followed, but not the links below it.
  fs::create_directory_symlink(root, base.path() / "via-link");
  auto linked = dir_size(base.path() / "via-link");
  ASSERT_TRUE(linked) << linked.error().to_string();
  // Following only the top link gives the same total as measuring root directly.
  EXPECT_EQ(*linked, expected);
}

// Names, kinds and sizes of everything below `root`, links not followed.
std::vector<std::string> tree_listing(const fs::path& root) {
  // Symbolic links are listed by their target text and files by their size, so any write, removal
  // or new link under the tree changes the result.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    std::string line = fs::relative(p, root).string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(p).string();
    } else if (it->is_regular_file()) {
      line += " " + std::to_string(fs::file_size(p));
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IndexManagerTest, LinksLeadingOutOfTheBaseDirectoryAreNoDatabases) {
  // An index of another base directory, reached through links in this one:
  // opening it would take its writer lock and commit into it.
  TempDir base;
  TempDir elsewhere;
  {
    IndexManager other(elsewhere.path());
    auto db = other.create("db", title_schema());
    ASSERT_TRUE(db) << db.error().to_string();
    add_title(**db, "outside");
    EXPECT_EQ(other.close_all().size(), 1u);
  }
  const std::vector<std::string> before = tree_listing(elsewhere.path());
  struct Row {
    const char* name;
    fs::path target;
  };
  // The targets cover an index in another base, by absolute and relative path, the other base
  // itself, this base itself and a missing path.
  const Row rows[] = {
      {"absolute", elsewhere.path() / "db"},
      {"relative", fs::relative(elsewhere.path() / "db", base.path())},
      {"to-the-other-base", elsewhere.path()},
      {"to-this-base", base.path()},
      {"dangling", elsewhere.path() / "missing"},
  };
  // The links exist before the manager is built, so list and open meet them with an empty table.
  for (const Row& row : rows) fs::create_symlink(row.target, base.path() / row.name);
  {
    IndexManager manager(base.path());
    auto listed = manager.list();
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_TRUE(listed->empty());
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      auto opened = manager.open(row.name);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().to_string(), std::string("Database not found: ") + row.name);
      auto created = manager.create(row.name, title_schema());
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().to_string(), std::string("Database already exists: ") + row.name);
      auto closed = manager.close(row.name);
      // close does not fail: something is on disk under the name, though nothing is in the table,
      // so it returns false.
      ASSERT_TRUE(closed) << closed.error().to_string();
      EXPECT_FALSE(*closed);
      // The other base's tree is compared after each row, so the row that touched it would be
      // shown.
      EXPECT_EQ(tree_listing(elsewhere.path()), before);
    }
    // Deleting a link removes the link only.
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_TRUE(manager.remove(row.name));
      // symlink_status looks at the link itself, so this checks that the link is gone while its
      // target is left alone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(base.path() / row.name)));
    }
    manager.close_all();
  }
  EXPECT_EQ(tree_listing(elsewhere.path()), before);
}

TEST(IndexManagerTest, LinkToADatabaseOfTheBaseDirectoryOpensIt) {
  TempDir base;
  IndexManager manager(base.path());
  auto real = manager.create("real", title_schema());
  ASSERT_TRUE(real);
  add_title(**real, "one");
  ASSERT_TRUE((*real)->commit());
  real->reset();
  // The relative target "real" resolves inside the base, so unlike the links above, this alias may
  // denote a database.
  fs::create_directory_symlink("real", base.path() / "alias");
  // The alias cannot take the writer while "real" is open.
  EXPECT_FALSE(manager.open("alias"));
  ASSERT_TRUE(manager.close("real"));
  auto alias = manager.open("alias");
  ASSERT_TRUE(alias) << alias.error().to_string();
  // Reloads explicitly before counting, so the check does not depend on when the reader reloads by
  // itself.
  ASSERT_TRUE((*alias)->reload());
  EXPECT_EQ((*alias)->searcher().num_docs(), 1u);
}

}  // namespace
}  // namespace vesk
