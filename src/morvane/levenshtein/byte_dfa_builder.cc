/*
 * Expands a character automaton into byte-level LevenshteinDfa tables. Byte classes are cut first,
 * at UTF-8 structure boundaries and around every byte of an edge character. Then one row per
 * character state is laid down before any row is filled, so a state's id is its row number. Each
 * live row gets default moves for all well-formed characters, then overrides for its own edges;
 * multi-byte edge characters append trie rows after the character rows.
 */
#include "morvane/levenshtein/byte_dfa_builder.h"

#include <array>
#include <cstdint>
#include <vector>

#include "morvane/common/utf8.h"

namespace morvane::levenshtein {

namespace {

using State = LevenshteinDfa::State;
using Phase = LevenshteinDfa::Phase;
constexpr State DEAD = LevenshteinDfa::DEAD;

// Byte ranges that UTF-8 treats differently: ASCII, the continuation bytes
// split where second-byte restrictions change, invalid leads C0-C1, 2-byte
// leads, the restricted 3- and 4-byte leads E0, ED, F0, F4, and F5-FF.
constexpr std::array<uint8_t, 13> CLASS_STARTS = {0x80, 0x90, 0xA0, 0xC0, 0xC2, 0xE0, 0xE1,
                                                  0xED, 0xEE, 0xF0, 0xF1, 0xF4, 0xF5};

struct ByteRange {
  uint8_t lo;
  uint8_t hi;
};

// Same bounds the AFTER_ phases check; every other lead allows 80-BF.
ByteRange second_byte_range(uint8_t lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// The state that reads `count` continuation bytes (80-BF) and then stands at
// row `target`.
State continuation(uint32_t target, uint32_t count) {
  // The dead target stays plain 0, because a phase over row 0 would be a nonzero state and
  // may_match only tests state != DEAD.
  if (target == DEAD) return DEAD;
  // Example: count 2 gives CONT1 + 1 = CONT2, so target 5 becomes (5 << 3) | 2 = 42.
  const uint32_t phase = count == 0 ? uint32_t{Phase::AT_ROW} : Phase::CONT1 + count - 1;
  return (target << LevenshteinDfa::PHASE_BITS) | phase;
}

State phase_state(uint32_t target, Phase phase) {
  return target == DEAD ? DEAD : (target << LevenshteinDfa::PHASE_BITS) | phase;
}

class ByteDfaBuilder {
 public:
  explicit ByteDfaBuilder(const CharDfa& dfa) : dfa_(dfa) {}

  std::shared_ptr<const LevenshteinDfa::Tables> build() {
    auto tables = std::make_shared<LevenshteinDfa::Tables>();
    tables_ = tables.get();
    compute_byte_classes();
    tables_->start = continuation(dfa_.start, 0);
    tables_->distances.reserve(dfa_.states.size());
    tables_->transitions.reserve(dfa_.states.size() * tables_->num_classes);
    // Rows for all states, dead state 0 included, must exist before any filling, since transitions
    // name rows by state id.
    for (const CharDfa::State& state : dfa_.states) add_row(state.distance);
    for (uint32_t s = 1; s < dfa_.states.size(); ++s) {
      // The default goes in first so that add_edges can overwrite entries of it.
      fill_default(s, dfa_.states[s].default_target);
      add_edges(s);
    }
    return tables;
  }

 private:
  void compute_byte_classes() {
    // Has 257 entries so that bytes[i] + 1 stays in range for byte FF.
    std::array<bool, 257> starts{};
    for (uint8_t b : CLASS_STARTS) starts[b] = true;
    // Every byte of a character with its own edge gets a class of its own.
    std::array<uint8_t, 4> bytes;
    for (const CharDfa::Edge& edge : dfa_.edges) {
      const size_t len = encode_utf8(edge.c, bytes);
      for (size_t i = 0; i < len; ++i) {
        starts[bytes[i]] = true;
        starts[bytes[i] + 1] = true;
      }
    }
    uint32_t cls = 0;
    for (uint32_t b = 0; b < 256; ++b) {
      // Example: with no edges the 13 boundaries give 14 classes. An edge on 'a' (61) adds
      // boundaries at 61 and 62, so 61 gets a class of its own.
      if (b > 0 && starts[b]) ++cls;
      tables_->byte_class[b] = static_cast<uint8_t>(cls);
    }
    tables_->num_classes = cls + 1;
  }

  uint32_t add_row(uint8_t distance) {
    const auto row = static_cast<uint32_t>(tables_->distances.size());
    tables_->distances.push_back(distance);
    tables_->transitions.resize(tables_->transitions.size() + tables_->num_classes, DEAD);
    return row;
  }

  void set_range(uint32_t row, uint8_t lo, uint8_t hi, State target) {
    const size_t first = static_cast<size_t>(row) * tables_->num_classes;
    // This covers whole classes, so lo must start a class and hi + 1 must start the next one;
    // every range passed here does.
    for (uint32_t c = tables_->byte_class[lo]; c <= tables_->byte_class[hi]; ++c) {
      tables_->transitions[first + c] = target;
    }
  }

  // Every well-formed character read at `row` leads to row `target`.
  void fill_default(uint32_t row, uint32_t target) {
    // A dead default leaves the row DEAD except for its edges.
    if (target == DEAD) return;
    // Bytes left unset, 80-C1 and F5-FF, stay DEAD.
    set_range(row, 0x00, 0x7F, continuation(target, 0));
    set_range(row, 0xC2, 0xDF, continuation(target, 1));
    set_range(row, 0xE1, 0xEC, continuation(target, 2));
    set_range(row, 0xEE, 0xEF, continuation(target, 2));
    set_range(row, 0xF1, 0xF3, continuation(target, 3));
    set_range(row, 0xE0, 0xE0, phase_state(target, Phase::AFTER_E0));
    set_range(row, 0xED, 0xED, phase_state(target, Phase::AFTER_ED));
    set_range(row, 0xF0, 0xF0, phase_state(target, Phase::AFTER_F0));
    set_range(row, 0xF4, 0xF4, phase_state(target, Phase::AFTER_F4));
  }

  // Overrides the default for the characters of `row`'s own edges, through a
  // trie of extra rows for multi-byte characters.
  void add_edges(uint32_t row) {
    const uint32_t default_target = dfa_.states[row].default_target;
    struct TrieEdge {
      uint32_t from;
      uint8_t byte;
      uint32_t to;
    };
    // The trie is local to this row, so trie rows are never shared between rows.
    std::vector<TrieEdge> trie;
    std::array<uint8_t, 4> bytes;
    for (const CharDfa::Edge& edge : dfa_.edges_of(row)) {
      const size_t len = encode_utf8(edge.c, bytes);
      uint32_t node = row;
      for (size_t k = 0; k + 1 < len; ++k) {
        uint32_t child = DEAD;
        for (const TrieEdge& t : trie) {
          if (t.from == node && t.byte == bytes[k]) child = t.to;
        }
        if (child == DEAD) {
          child = add_row(NO_MATCH);
          // Other well-formed next bytes finish some other character.
          const ByteRange range = k == 0 ? second_byte_range(bytes[0]) : ByteRange{0x80, 0xBF};
          set_range(child, range.lo, range.hi,
                    continuation(default_target, static_cast<uint32_t>(len - k - 2)));
          set_range(node, bytes[k], bytes[k], continuation(child, 0));
          trie.push_back({node, bytes[k], child});
        }
        node = child;
      }
      // The last byte lies inside the range set on its row above, and this overrides it.
      set_range(node, bytes[len - 1], bytes[len - 1], continuation(edge.target, 0));
    }
  }

  const CharDfa& dfa_;
  LevenshteinDfa::Tables* tables_ = nullptr;
};

}  // namespace

std::shared_ptr<const LevenshteinDfa::Tables> build_byte_tables(const CharDfa& dfa) {
  return ByteDfaBuilder(dfa).build();
}

}  // namespace morvane::levenshtein
