// Footer layout, extraction of damaged footers, compatibility, and the
// footer written by ManagedDirectory through FooterProxy.
#include "morvane/directory/footer.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"
#include "morvane/directory/footer_proxy.h"
#include "morvane/directory/managed_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::text_of;
using testing::write_file;

using Bytes = std::vector<uint8_t>;

// Four bytes holding `value` in little-endian order, as the trailer words are stored.
Bytes u32_le(uint32_t value) {
  Bytes out(4);
  store_u32_le(out.data(), value);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// payload, then `json`, its length and the magic number.
Bytes footed(std::string_view payload, std::string_view json) {
  // Builds a file by hand, byte for byte as append_footer would, but with any JSON text, including
  // invalid JSON.
  return concat({bytes_of(payload), bytes_of(json), u32_le(static_cast<uint32_t>(json.size())),
                 u32_le(FOOTER_MAGIC_NUMBER)});
}

// The crc comes last, so with crc 0 the text ends in `0}` and size() - 2 indexes that digit, which
// the crc rows below overwrite. minor is the format version plus 15, the same number the
// incompatibility message suggests.
std::string footer_json(uint32_t format_version, uint32_t crc) {
  return "{\"version\":{\"major\":0,\"minor\":" + std::to_string(format_version + 15) +
         ",\"patch\":1,\"index_format_version\":" + std::to_string(format_version) +
         "},\"crc\":" + std::to_string(crc) + "}";
}

FileSlice slice_of(const Bytes& bytes) { return FileSlice(OwnedBytes::from_vector(bytes)); }

// The wrapper shares storage with `ram` through box_clone, so tests can read and damage the raw
// bytes beneath it.
ManagedDirectory managed_over(const RamDirectory& ram) {
  auto managed = ManagedDirectory::wrap(ram.box_clone());
  EXPECT_TRUE(managed) << managed.error().to_string();
  return std::move(managed).value();
}

TEST(FooterTest, ManagedWriteAppendsTheExactFooter) {
  RamDirectory ram;
  ManagedDirectory managed = managed_over(ram);
  write_file(managed, "seg.idx", "hello");

  // The JSON is 85 bytes long, so the length word below is 85, 0, 0, 0.
  const std::string json =
      "{\"version\":{\"major\":0,\"minor\":25,\"patch\":0,\"index_format_version\":7},"
      "\"crc\":907060870}";
  const Bytes expected =
      concat({bytes_of("hello"), bytes_of(json), Bytes{85, 0, 0, 0}, Bytes{0x39, 0x05, 0, 0}});
  auto raw = ram.atomic_read("seg.idx");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, expected);

  EXPECT_EQ(read_file(managed, "seg.idx"), "hello") << "reading strips the footer";
  auto handle = managed.get_file_handle("seg.idx");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), 5u);
  // Ranges are half-open and measured within the payload: bytes 1 to 4 of "hello" are "ell".
  EXPECT_EQ(text_of(*(*handle)->read_bytes(ByteRange{1, 4})), "ell");
  EXPECT_TRUE(managed.validate_checksum("seg.idx"));
}

TEST(FooterTest, EmptyPayloadIsAFooterOnly) {
  RamDirectory ram;
  ManagedDirectory managed = managed_over(ram);
  write_file(managed, "empty.fieldnorm", "");
  // The CRC-32 of no bytes is 0, so an empty file holds only the footer for crc 0.
  const Bytes expected = footed("", Footer::for_crc(0).to_json());
  EXPECT_EQ(ram.atomic_read("empty.fieldnorm").value(), expected);
  auto payload = managed.open_read("empty.fieldnorm");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->len(), 0u);
}

TEST(FooterTest, ProxyHashesOnlyWhatTheInnerWriterAccepted) {
  // An inner writer that takes at most 3 bytes per call.
  class Trickle final : public TerminatingWrite {
   public:
    Trickle(Bytes& out, bool& terminated) : out_(out), terminated_(terminated) {}
    Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
      const size_t n = bytes.size() < 3 ? bytes.size() : 3;
      out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      return n;
    }
    IoResult flush() override { return Ok(); }
    IoResult terminate_ref(TerminationToken) override {
      terminated_ = true;
      return Ok();
    }

   private:
    Bytes& out_;
    bool& terminated_;
  };
  Bytes out;
  bool terminated = false;
  FooterProxy proxy(std::make_unique<Trickle>(out, terminated));
  // Trickle accepts only "abc" here, and write() reports 3 without retrying.
  auto partial = proxy.write(bytes_of("abcdef"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, 3u);
  // write_all passes "defghij" in chunks of 3, 3 and 1, so the proxy hashes exactly "abcdefghij".
  ASSERT_TRUE(proxy.write_all(std::string_view("defghij")));
  ASSERT_TRUE(std::move(proxy).terminate());
  EXPECT_TRUE(terminated);

  auto extracted = Footer::extract_footer(slice_of(out));
  ASSERT_TRUE(extracted) << extracted.error().to_string();
  EXPECT_EQ(text_of(*extracted->second.read_bytes()), "abcdefghij");
  // The CRC covers the bytes accepted across both calls, not the 6 bytes offered to write().
  EXPECT_EQ(extracted->first.crc, Crc32Hasher::of(bytes_of("abcdefghij")));
  EXPECT_EQ(extracted->first.version, VERSION);
}

TEST(FooterTest, DamagedFootersAreDataErrors) {
  struct Row {
    std::string name;
    Bytes file;
    IoErrorKind kind;
    std::string message;  // empty: only the kind is checked
  };
  const std::string magic_mismatch =
      "Footer magic byte mismatch. File corrupted or index was created using old an morvane "
      "version which is not supported anymore. Please use morvane 0.15 or above to recreate the "
      "index.";
  // The rows follow the order of the checks in extract_footer: short file, too short for the
  // trailer, magic number, length bound, length beyond the file, and finally the JSON itself.
  const std::vector<Row> rows = {
      {"empty file",
       {},
       IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"3 bytes", Bytes{1, 2, 3}, IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"7 bytes, too short for the trailer", Bytes{0x39, 5, 0, 0, 0x39, 5, 0},
       IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than the 8 bytes of a footer trailer (len=7)."},
      {"wrong magic", concat({u32_le(0), u32_le(1338)}), IoErrorKind::InvalidData, magic_mismatch},
      {"length 50001", concat({Bytes(100, 'x'), u32_le(50001), u32_le(FOOTER_MAGIC_NUMBER)}),
       IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index "
       "was created with a different & old version of morvane."},
      {"length 50000 passes the length check but exceeds the file",
       concat({Bytes(100, 'x'), u32_le(50000), u32_le(FOOTER_MAGIC_NUMBER)}),
       IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=50008)."},
      {"length just past the file", concat({Bytes(5, '{'), u32_le(6), u32_le(FOOTER_MAGIC_NUMBER)}),
       IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=14)."},
      {"largest length word", concat({u32_le(0xFFFFFFFF), u32_le(FOOTER_MAGIC_NUMBER)}),
       IoErrorKind::InvalidData, ""},
      {"not JSON", footed("payload", "{not json}"), IoErrorKind::InvalidData, ""},
      {"repeated key",
       footed("p", "{\"version\":{\"major\":0,\"minor\":25,\"patch\":0,"
                   "\"index_format_version\":7},\"crc\":1,\"crc\":2}"),
       IoErrorKind::InvalidData, "duplicate field `crc`"},
      {"deeply nested JSON", footed("p", std::string(20000, '[') + std::string(20000, ']')),
       IoErrorKind::InvalidData, ""},
      {"JSON without crc",
       footed("payload",
              "{\"version\":{\"major\":0,\"minor\":25,\"patch\":0,\"index_format_version\":7}}"),
       IoErrorKind::InvalidData, "Footer JSON is invalid: missing field `crc`"},
      {"negative crc",
       footed("p", footer_json(7, 0).replace(footer_json(7, 0).size() - 2, 1, "-1")),
       IoErrorKind::InvalidData, ""},
      {"crc beyond 32 bits",
       footed("p", footer_json(7, 0).replace(footer_json(7, 0).size() - 2, 1, "4294967296")),
       IoErrorKind::InvalidData, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto extracted = Footer::extract_footer(slice_of(row.file));
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().kind(), row.kind) << extracted.error().to_string();
    // An empty message means the text comes from the parser, so only the kind is checked.
    if (!row.message.empty()) {
      EXPECT_EQ(extracted.error().message(), row.message);
    }
  }
}

TEST(FooterTest, EveryTruncatedPrefixFailsWithoutCrashing) {
  const Bytes file = footed("some payload bytes", Footer::for_crc(42).to_json());
  ASSERT_TRUE(Footer::extract_footer(slice_of(file)));
  // Prefixes of 0 to 7 bytes hit the length checks; longer prefixes end in bytes that are not the
  // original trailer. Every prefix must fail without reading outside the slice.
  for (size_t len = 0; len < file.size(); ++len) {
    SCOPED_TRACE("prefix of " + std::to_string(len) + " bytes");
    const Bytes prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(len));
    EXPECT_FALSE(Footer::extract_footer(slice_of(prefix)));
  }
}

TEST(FooterTest, FlippingTheLastByteIsAMagicMismatchForTheManagedReader) {
  RamDirectory ram;
  ManagedDirectory managed = managed_over(ram);
  write_file(managed, "a.pos", "positions");
  Bytes raw = ram.atomic_read("a.pos").value();
  // The last byte of the file is the high byte of the magic word, so flipping it breaks the magic
  // rather than the CRC.
  raw.back() ^= 0xFF;
  ASSERT_TRUE(ram.delete_file("a.pos"));
  ASSERT_TRUE(ram.atomic_write("a.pos", raw));

  auto opened = managed.open_read("a.pos");
  ASSERT_FALSE(opened);
  const auto* io = opened.error().get_if<OpenReadError::IoError>();
  ASSERT_NE(io, nullptr) << opened.error().debug_string();
  EXPECT_EQ(io->filepath, "a.pos");
  // rfind(prefix, 0) == 0 checks that the message starts with that prefix.
  EXPECT_EQ(io->io_error.get().message().rfind("Footer magic byte mismatch.", 0), 0u);
  EXPECT_EQ(
      MorvaneError(opened.error()).to_string().rfind("Failed to open file for read: 'IoError", 0),
      0u);
}

TEST(FooterTest, FlippedPayloadByteOpensButFailsTheChecksum) {
  RamDirectory ram;
  ManagedDirectory managed = managed_over(ram);
  write_file(managed, "b.store", "stored documents");
  Bytes raw = ram.atomic_read("b.store").value();
  // Index 15 is the last payload byte, just before the footer JSON, so the footer itself stays
  // intact.
  raw[std::string_view("stored documents").size() - 1] ^= 0x01;
  ASSERT_TRUE(ram.atomic_write("b.store", raw));

  // Opening only parses the footer; the CRC is compared only by validate_checksum.
  EXPECT_TRUE(managed.open_read("b.store")) << "opening does not recompute the checksum";
  auto checked = managed.validate_checksum("b.store");
  ASSERT_FALSE(checked);
  ASSERT_TRUE(checked.error().is<MorvaneError::DataCorruption>()) << checked.error().to_string();
  const DataCorruption& corruption = checked.error().get_if<MorvaneError::DataCorruption>()->error;
  EXPECT_EQ(corruption.filepath, std::filesystem::path("b.store"));
  EXPECT_EQ(corruption.comment.rfind("Checksum mismatch", 0), 0u) << corruption.comment;
}

TEST(FooterTest, OnlyFormatVersionsFourToSevenOpen) {
  struct Row {
    uint32_t format_version;
    bool opens;
  };
  // The test expects format versions 4 to 7 to open, with 3 and 8 just outside that range, plus
  // the two extremes 0 and 0xFFFFFFFF.
  const std::vector<Row> rows = {{0, false}, {3, false}, {4, true},          {5, true},
                                 {7, true},  {8, false}, {0xFFFFFFFF, false}};
  RamDirectory ram;
  ManagedDirectory managed = managed_over(ram);
  for (const Row& row : rows) {
    std::string name = "v";  // built in two steps: g++ 12 warns falsely on "v" + to_string()
    name += std::to_string(row.format_version);
    SCOPED_TRACE(name);
    const std::string payload = "payload";
    // The crc is correct for the payload, so only the format version decides whether the file
    // opens.
    ASSERT_TRUE(ram.atomic_write(
        name,
        footed(payload, footer_json(row.format_version, Crc32Hasher::of(bytes_of(payload))))));
    auto opened = managed.open_read(name);
    EXPECT_EQ(static_cast<bool>(opened), row.opens);
    if (row.opens) {
      EXPECT_EQ(text_of(*opened->read_bytes()), payload);
      EXPECT_TRUE(managed.validate_checksum(name));
      continue;
    }
    ASSERT_TRUE(opened.error().is<OpenReadError::IncompatibleIndex>());
    const Incompatibility& incompatibility =
        opened.error().get_if<OpenReadError::IncompatibleIndex>()->incompatibility;
    EXPECT_EQ(incompatibility.library_version, VERSION);
    EXPECT_EQ(incompatibility.index_version.index_format_version, row.format_version);
    const MorvaneError error(opened.error());
    ASSERT_TRUE(error.is<MorvaneError::IncompatibleIndex>());
    const std::string v = std::to_string(row.format_version);
    EXPECT_EQ(error.to_string(), "Library version: 7, index version: " + v +
                                     ". Change morvane to a version compatible with index format " +
                                     v + " (e.g. 0." + std::to_string(row.format_version + 15) +
                                     ".x) and rebuild your project.");
    // get_file_handle applies the same version check as open_read.
    EXPECT_FALSE(managed.get_file_handle(name));
  }
}

TEST(FooterTest, JsonRoundTripsWithKeysInOrder) {
  const Footer footer{Version{1, 2, 3, 6}, 0xDEADBEEF};
  EXPECT_EQ(footer.to_json(),
            "{\"version\":{\"major\":1,\"minor\":2,\"patch\":3,\"index_format_version\":6},"
            "\"crc\":3735928559}");
  auto parsed = Footer::from_json(bytes_of(footer.to_json()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, footer);
  // Key order and spacing do not matter when reading.
  auto reordered = Footer::from_json(bytes_of(
      "{ \"crc\": 5, \"version\": {\"index_format_version\": 4, \"patch\": 0, \"minor\": 1, "
      "\"major\": 0} }"));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, (Footer{Version{0, 1, 0, 4}, 5}));
}

}  // namespace
}  // namespace morvane
