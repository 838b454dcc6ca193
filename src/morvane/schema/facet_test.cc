/*
 * Tests Facet parsing, encoding, display, segment paths and ancestry against tables of cases. Each
 * case runs under a SCOPED_TRACE naming its input.
 */
#include "morvane/schema/facet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(FacetTest, ParsesEncodesAndDisplays) {
  struct Row {
    const char* text;
    std::string encoded;
    const char* display;  // the canonical text form
    std::vector<std::string_view> path;
  };
  // "/\\x" shows that an escape of an ordinary character disappears on display, since to_string
  // escapes only '/' and '\'. "//" is two empty segments joined by one separator.
  const Row rows[] = {
      {"/", "", "/", {}},
      {"/a", "a", "/a", {"a"}},
      {"/a/b/c", std::string("a\0b\0c", 5), "/a/b/c", {"a", "b", "c"}},
      {"/electronics/tv & video",
       std::string("electronics\0tv & video", 22),
       "/electronics/tv & video",
       {"electronics", "tv & video"}},
      {"/a\\/b/c", std::string("a/b\0c", 5), "/a\\/b/c", {"a/b", "c"}},
      {"/back\\\\slash", "back\\slash", "/back\\\\slash", {"back\\slash"}},
      {"/\\x", "x", "/x", {"x"}},
      {"/a/", std::string("a\0", 2), "/a/", {"a", ""}},
      {"//", std::string("\0", 1), "//", {"", ""}},
      {"/caf\xC3\xA9", "caf\xC3\xA9", "/caf\xC3\xA9", {"caf\xC3\xA9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto facet = Facet::from_text(row.text);
    ASSERT_TRUE(facet) << facet.error().to_string();
    EXPECT_EQ(facet->encoded_str(), row.encoded);
    EXPECT_EQ(facet->to_string(), row.display);
    EXPECT_EQ(facet->to_path(), row.path);
    // Besides matching the table, every facet must parse back from its own display text and equal
    // the facet wrapped from its encoded bytes.
    EXPECT_EQ(Facet::from_text(facet->to_string()).value(), *facet) << "display parses back";
    EXPECT_EQ(Facet::from_encoded(row.encoded), *facet);
    if (!row.path.empty()) {
      EXPECT_EQ(Facet::from_path(std::span(row.path)).value(), *facet);
    }
  }
}

TEST(FacetTest, RejectsMalformedText) {
  // Each malformed text must fail, and its error message must embed the text unchanged. The fourth
  // case shows this includes its NUL byte.
  for (const std::string& text :
       {std::string(""), std::string("a/b"), std::string("/a\\"), std::string("/a\0b", 4)}) {
    SCOPED_TRACE(text);
    auto facet = Facet::from_text(text);
    ASSERT_FALSE(facet);
    EXPECT_EQ(facet.error().to_string(), "Failed to parse the facet string: '" + text + "'");
  }
  // from_path does no escaping, yet it still rejects a NUL inside a segment.
  EXPECT_FALSE(Facet::from_path({"a", std::string_view("b\0", 2)}));
}

TEST(FacetTest, PrefixRelations) {
  auto f = [](const char* text) { return Facet::from_text(text).value(); };
  struct Row {
    const char* ancestor;
    const char* other;
    bool expected;
  };
  // Edge rows: no facet is its own ancestor, the root included. /a is an ancestor of /a/, whose
  // last segment is empty, and / is an ancestor of //.
  const Row rows[] = {
      {"/", "/a", true},    {"/", "/", false},   {"/a", "/a/b", true},  {"/a", "/a/b/c", true},
      {"/a", "/ab", false}, {"/a", "/a", false}, {"/a/b", "/a", false}, {"/a/b", "/a/c", false},
      {"/", "//", true},    {"/a", "/a/", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ancestor) + " of " + row.other);
    EXPECT_EQ(f(row.ancestor).is_prefix_of(f(row.other)), row.expected);
  }
  EXPECT_TRUE(Facet::root().is_root());
  EXPECT_LT(f("/a"), f("/a/b")) << "a parent sorts before its children";
  // /a/b sorts before /ab because the separator byte 0x00 compares below 'b'.
  EXPECT_LT(f("/a/b"), f("/ab"));
}

}  // namespace
}  // namespace morvane
