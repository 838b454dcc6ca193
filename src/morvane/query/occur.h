// Occur: how a clause of a boolean combination takes part in the match.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::query {

enum class Occur : uint8_t {
  // The document may match the clause; matching clauses add to the score.
  Should = 0,
  // The document must match the clause.
  Must = 1,
  // The document must not match the clause.
  MustNot = 2,
};

// "Should", "Must" or "MustNot".
constexpr std::string_view occur_debug_name(Occur occur) {
  switch (occur) {
    case Occur::Should:
      return "Should";
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
  }
  return "";
}

}  // namespace morvane::query
