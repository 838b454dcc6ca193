// Composite files: exact layout, lookups, and damaged tables.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"
#include "morvane/directory/composite_file.h"
#include "morvane/directory/composite_write.h"
#include "morvane/directory/managed_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::text_of;
using Bytes = std::vector<uint8_t>;

// Wraps raw bytes in an in-memory FileSlice, so open can parse hand-built or damaged buffers that
// were never written through a directory.
FileSlice slice_of(const Bytes& bytes) { return FileSlice(OwnedBytes::from_vector(bytes)); }

// Missing addresses render as "<absent>", so a single string comparison tells an absent section
// from an empty one and checks the content.
std::string section_text(const CompositeFile& file, uint32_t field, uint64_t idx = 0) {
  std::optional<FileSlice> section = file.open_section(field, idx);
  if (!section.has_value()) return "<absent>";
  return text_of(*section->read_bytes());
}

// Writes a composite through `directory` and returns the raw file bytes.
Bytes write_composite(const Directory& directory, const std::string& path,
                      const std::function<void(CompositeWrite&)>& fill) {
  auto writer = directory.open_write(path);
  EXPECT_TRUE(writer);
  CompositeWrite composite(std::move(*writer));
  fill(composite);
  // close consumes the writer and terminates the file; only after that is the whole file read back
  // raw for byte comparisons.
  EXPECT_TRUE(std::move(composite).close());
  return directory.atomic_read(path).value();
}

TEST(CompositeFileTest, EmptyCompositeIsCountZeroThenLengthOne) {
  RamDirectory ram;
  const Bytes raw = write_composite(ram, "empty.term", [](CompositeWrite&) {});
  // With no sections the table is just the count 0, written as 0x80, and the length word that
  // follows says 1.
  EXPECT_EQ(raw, (Bytes{0x80, 1, 0, 0, 0}));

  auto opened = CompositeFile::open(slice_of(raw));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->num_sections(), 0u);
  EXPECT_FALSE(opened->open_read(0).has_value());

  // empty() needs no file and answers every lookup with nothing, just like an opened empty
  // composite.
  const CompositeFile built = CompositeFile::empty();
  EXPECT_EQ(built.num_sections(), 0u);
  EXPECT_FALSE(built.open_section(3, 1).has_value());
}

TEST(CompositeFileTest, SectionsKeepStartOrderAndExactLayout) {
  RamDirectory ram;
  const Bytes raw = write_composite(ram, "seg.idx", [](CompositeWrite& composite) {
    ASSERT_TRUE(composite.start_section(5).write_all(std::string_view("aaa")));
    ASSERT_TRUE(composite.start_section(1).write_all(std::string_view("bb")));
    // Section 3 starts and ends at offset 5: its range is empty, yet it is still listed and found.
    composite.start_section(3);  // started, never written to
    ASSERT_TRUE(composite.start_section_with_idx(1, 2).write_all(std::string_view("c")));
  });
  // Starts 0, 3, 5, 5 give deltas 0, 3, 2, 0; the table is 1 count byte plus 4 entries of 6 bytes
  // (1 delta, 4 field, 1 idx) = 25.
  const Bytes expected = {
      'a',  'a', 'a', 'b', 'b', 'c',   // sections, in start order
      0x84,                            // 4 sections
      0x80, 5,   0,   0,   0,   0x80,  // +0, field 5, idx 0
      0x83, 1,   0,   0,   0,   0x80,  // +3, field 1, idx 0
      0x82, 3,   0,   0,   0,   0x80,  // +2, field 3, idx 0
      0x80, 1,   0,   0,   0,   0x82,  // +0, field 1, idx 2
      25,   0,   0,   0,               // table length
  };
  EXPECT_EQ(raw, expected);

  auto opened = CompositeFile::open(slice_of(raw));
  ASSERT_TRUE(opened) << opened.error().to_string();
  struct Row {
    uint32_t field;
    uint64_t idx;
    std::string expected;
  };
  // The absent rows cover an unwritten field and written fields asked for with another idx.
  const std::vector<Row> rows = {
      {5, 0, "aaa"},      {1, 0, "bb"},       {3, 0, ""},         {1, 2, "c"},
      {2, 0, "<absent>"}, {5, 1, "<absent>"}, {1, 1, "<absent>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("field " + std::to_string(row.field) + " idx " + std::to_string(row.idx));
    EXPECT_EQ(section_text(*opened, row.field, row.idx), row.expected);
  }
  // An empty section opens as a zero-length slice, not as nothing.
  ASSERT_TRUE(opened->open_read(3).has_value()) << "an empty section is present";
  EXPECT_EQ(opened->open_read(3)->len(), 0u);

  const std::vector<std::pair<SectionAddr, ByteRange>> expected_sections = {
      {{5, 0}, {0, 3}}, {{1, 0}, {3, 5}}, {{3, 0}, {5, 5}}, {{1, 2}, {5, 6}}};
  // sections() lists entries in start order, not sorted by field.
  EXPECT_EQ(opened->sections(), expected_sections);
}

TEST(CompositeFileTest, RoundTripsThroughTheManagedDirectoryFooter) {
  RamDirectory ram;
  auto managed = ManagedDirectory::wrap(ram.box_clone());
  ASSERT_TRUE(managed);
  std::string big(20000, 'z');
  write_composite(*managed, "seg.fieldnorm", [&](CompositeWrite& composite) {
    ASSERT_TRUE(composite.start_section(0).write_all(std::string_view(big)));
    ASSERT_TRUE(composite.start_section(7).write_all(std::string_view("norms")));
  });
  // Through the managed directory open_read yields the payload without the footer, which is the
  // input open expects; the 20000-byte section is larger than the 8192-byte write buffer.
  auto payload = managed->open_read("seg.fieldnorm");
  ASSERT_TRUE(payload);
  auto opened = CompositeFile::open(*payload);
  ASSERT_TRUE(opened);
  EXPECT_EQ(section_text(*opened, 0), big);
  EXPECT_EQ(section_text(*opened, 7), "norms");
  EXPECT_TRUE(managed->validate_checksum("seg.fieldnorm"));
}

Bytes le32(uint32_t v) {
  Bytes out(4);
  store_u32_le(out.data(), v);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CompositeFileTest, DamagedTablesAreDataErrors) {
  struct Row {
    std::string name;
    Bytes file;
    std::string message;  // empty: any error
  };
  // Each row is a whole file ending in a length word; rows with an empty message accept any error.
  // The cut-short rows make the table end inside the count, a delta or a field id, so the byte
  // reader runs out before an entry is complete.
  const std::vector<Row> rows = {
      {"empty", {}, "File corrupted. The composite file is smaller than 4 bytes (len=0)."},
      {"3 bytes", {1, 0, 0}, "File corrupted. The composite file is smaller than 4 bytes (len=3)."},
      {"table length beyond the file", cat({Bytes{0x80}, le32(2)}),
       "File corrupted. The composite table length (2) exceeds the file (len=5)."},
      {"huge table length", cat({Bytes(10, 0x80), le32(0xFFFFFFFF)}), ""},
      {"zero-length table", le32(0), "Reach end of buffer while reading VInt"},
      {"count cut short", cat({Bytes{0x01}, le32(1)}), "Reach end of buffer while reading VInt"},
      {"count larger than the entries", cat({Bytes{0x82, 0x80, 1, 0, 0, 0, 0x80}, le32(7)}),
       "Reach end of buffer while reading VInt"},
      {"field id cut short", cat({Bytes{0x81, 0x80, 1, 0}, le32(4)}),
       "failed to fill whole buffer"},
      {"section starting past the table", cat({Bytes{'x', 0x81, 0x85, 1, 0, 0, 0, 0x80}, le32(7)}),
       "Composite file table is corrupted: section 0 starts past the end of the sections (0 + 5 > "
       "1)."},
      {"repeated section",
       cat({Bytes{0x82, 0x80, 1, 0, 0, 0, 0x80, 0x80, 1, 0, 0, 0, 0x80}, le32(13)}),
       "Composite file table is corrupted: SectionAddr { field: 1, idx: 0 } appears twice."},
      {"huge count", cat({Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}, le32(9)}),
       "Reach end of buffer while reading VInt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = CompositeFile::open(slice_of(row.file));
    ASSERT_FALSE(opened);
    if (!row.message.empty()) {
      EXPECT_EQ(opened.error().message(), row.message);
    }
  }
}

// Flips 1 to 3 random bytes and sometimes truncates the file; whenever open still succeeds, every
// listed range must stay inside the damaged buffer and be readable through its lookup.
TEST(CompositeFileTest, RandomDamageNeverReadsOutOfBounds) {
  RamDirectory ram;
  const Bytes valid = write_composite(ram, "f", [](CompositeWrite& composite) {
    for (uint32_t field = 0; field < 6; ++field) {
      ASSERT_TRUE(composite.start_section(field).write_all(std::string(field * 3, 'a' + field)));
    }
  });
  // The seed is fixed and traced, so any failing trial can be replayed.
  const uint32_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes damaged = valid;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i)
      damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // The new size is below the old one and may be 0, which open rejects through its 4-byte
    // minimum.
    if (rng() % 4 == 0) damaged.resize(rng() % damaged.size());
    auto opened = CompositeFile::open(slice_of(damaged));
    if (!opened) continue;
    for (const auto& [addr, range] : opened->sections()) {
      ASSERT_LE(range.start, range.end);
      ASSERT_LE(range.end, damaged.size());
      auto section = opened->open_section(addr.field, addr.idx);
      ASSERT_TRUE(section.has_value());
      ASSERT_TRUE(section->read_bytes());
    }
  }
}

// Starting the same (field, idx) twice stops the process rather than returning an error; the
// parentheses in the expected message are escaped because EXPECT_DEATH matches a regex.
TEST(CompositeFileDeathTest, StartingASectionTwiceIsAWriterBug) {
  RamDirectory ram;
  EXPECT_DEATH(
      {
        auto writer = ram.open_write("dup");
        CompositeWrite composite(std::move(*writer));
        composite.start_section_with_idx(2, 1);
        composite.start_section_with_idx(2, 1);
      },
      "assertion failed: !self.offsets.iter\\(\\).any");
}

}  // namespace
}  // namespace morvane
