// Automaton: the interface through which an FST stream (and the term
// dictionary's streamers) filters keys byte by byte.
//
// An automaton is a value type with a copyable `State` type and four const
// operations:
//   State start()                      the state before any byte;
//   bool is_match(const State&)        whether the bytes read so far form an
//                                      accepted key;
//   bool may_match(const State&)       false when no continuation of the bytes
//                                      read so far can ever be accepted; the
//                                      stream then skips the whole subtree;
//   State accept(const State&, uint8_t b)  the state after reading b.
// The state type is a template parameter of the stream, so any state (an
// integer DFA state, a position, a small struct) costs no allocation or
// virtual call per byte. A stream owns a copy of its automaton; automata
// with large tables should hold them through a shared pointer. The const
// operations must be callable from several streams at once.
#pragma once

#include <concepts>
#include <cstdint>

namespace morvane::fst {

template <class A>
concept Automaton = std::copyable<A> && std::copyable<typename A::State> &&
    requires(const A& a, const typename A::State& s, uint8_t b) {
  { a.start() } -> std::convertible_to<typename A::State>;
  { a.is_match(s) } -> std::convertible_to<bool>;
  { a.may_match(s) } -> std::convertible_to<bool>;
  { a.accept(s, b) } -> std::convertible_to<typename A::State>;
};

// Accepts every key; a stream with it visits every key within its bounds.
struct AlwaysMatch {
  struct State {};
  State start() const { return {}; }
  bool is_match(const State&) const { return true; }
  bool may_match(const State&) const { return true; }
  State accept(const State&, uint8_t) const { return {}; }
};
static_assert(Automaton<AlwaysMatch>);

}  // namespace morvane::fst
