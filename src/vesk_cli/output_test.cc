/*
 * Table-driven tests of fit_cell and cell_text. Each case carries a name that SCOPED_TRACE
 * attaches to any failure, and EXPECT_EQ lets the loop go on to the remaining cases after one
 * fails.
 */
#include "vesk_cli/output.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(OutputTest, FitCellCutsWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::string expected;
  };
  // The ellipsis counts toward the width: "programming" at width 5 keeps four characters plus the
  // ellipsis, and at width 1 only the ellipsis is left. In the last case, four two-byte characters
  // at width 3 keep two whole characters before the ellipsis.
  const Case cases[] = {
      {"fits", "rust", 4, "rust"},
      {"cut with ellipsis", "programming", 5, "prog\xE2\x80\xA6"},
      {"width one", "abc", 1, "\xE2\x80\xA6"},
      {"width zero", "abc", 0, ""},
      {"line breaks flattened", "a\nb\tc", 10, "a b c"},
      // Two-byte characters count once and are never split.
      {"utf-8 fits", "\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9"},
      {"utf-8 cut", "\xC3\xA9t\xC3\xA9s", 3, "\xC3\xA9t\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_cell(c.text, c.width), c.expected);
  }
}

TEST(OutputTest, CellTextShowsStringsBareAndOtherValuesAsJson) {
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string expected;
  };
  const Case cases[] = {
      {"string", "Dune", "Dune"},
      {"integer", 1986, "1986"},
      {"float", 1.5, "1.5"},
      {"bool", true, "true"},
      {"array", nlohmann::json::array({"a", 2}), R"(["a",2])"},
      {"null", nullptr, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_text(c.value), c.expected);
  }
}

}  // namespace
}  // namespace vesk::cli
