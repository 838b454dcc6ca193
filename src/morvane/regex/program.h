// Program: the byte-level program a regular expression compiles to.
//
// Four instructions: Match (the input read so far is accepted), Jump(first),
// Split(first, second) (both continuations, `first` preferred) and
// Range(low, high) (consume one byte in [low, high], then go on with the
// next instruction; low > high never matches). Execution starts at
// instruction 0. Plain value type.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::regex {

enum class Op : uint8_t { Match, Jump, Split, Range };

struct Inst {
  Op op = Op::Match;
  uint8_t low = 0;
  uint8_t high = 0;
  uint32_t first = 0;
  uint32_t second = 0;

  static Inst match() { return {}; }
  static Inst jump(uint32_t target) { return {Op::Jump, 0, 0, target, 0}; }
  static Inst split(uint32_t first, uint32_t second) { return {Op::Split, 0, 0, first, second}; }
  static Inst range(uint8_t low, uint8_t high) { return {Op::Range, low, high, 0, 0}; }
};

using Program = std::vector<Inst>;

}  // namespace morvane::regex
