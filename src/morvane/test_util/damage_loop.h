// DamageLoop: the seeded mutation loop of the decoders' damage tests.
//
// From one valid encoding it derives truncated copies and randomly damaged
// copies and hands each to the test's `attempt`, which opens it, exercises
// whatever opened (lookups, streams, merges) and returns whether it opened.
// The loop counts both outcomes, so that a test can assert it exercised the
// decoder on accepted as well as on refused input. Each copy lives in a heap
// block of exactly its length, so AddressSanitizer reports reads past it.
//
// The seed and the number of random rounds are fixed per test; the long form
// runs with MORVANE_DAMAGE_SEED and MORVANE_DAMAGE_ROUNDS set in the
// environment. Single-threaded; one loop per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test_util {

// Replaces 1 to 4 bytes at positions >= `from` with random values or flips
// one of their bits; returns what it did, for the failure trace.
// Requires: from < bytes.size().
inline std::string change_bytes(std::vector<uint8_t>& bytes, std::mt19937_64& rng,
                                size_t from = 0) {
  std::string what;
  for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
    const size_t at = from + rng() % (bytes.size() - from);
    if (rng() % 2 == 0) {
      bytes[at] = static_cast<uint8_t>(rng());
      what += " byte " + std::to_string(at) + " set";
    } else {
      bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      what += " byte " + std::to_string(at) + " flipped";
    }
  }
  return what;
}

class DamageLoop {
 public:
  // `name` and the seed are printed so that a failure can be replayed.
  DamageLoop(std::string name, uint64_t seed, uint64_t rounds)
      : name_(std::move(name)),
        seed_(from_env("MORVANE_DAMAGE_SEED", seed)),
        rounds_(from_env("MORVANE_DAMAGE_ROUNDS", rounds)),
        rng_(seed_) {
    std::printf("%s seed %llu, %llu rounds\n", name_.c_str(),
                static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(rounds_));
  }

  uint64_t seed() const { return seed_; }
  uint64_t rounds() const { return rounds_; }
  std::mt19937_64& rng() { return rng_; }
  size_t opened() const { return opened_; }
  size_t rejected() const { return rejected_; }

  // Attempts the truncations of `valid` to lengths 0, next(0), next(next(0)),
  // ... while below valid.size(). `next` must grow its argument.
  template <class Attempt, class Next>
  void truncations(std::span<const uint8_t> valid, Attempt&& attempt, Next&& next) {
    for (size_t len = 0; len < valid.size(); len = next(len)) {
      SCOPED_TRACE(name_ + ": cut to " + std::to_string(len) + " bytes");
      if (!try_one(valid.first(len), attempt)) return;
    }
  }
  // Every truncation.
  template <class Attempt>
  void truncations(std::span<const uint8_t> valid, Attempt&& attempt) {
    truncations(valid, attempt, [](size_t len) { return len + 1; });
  }

  // Attempts rounds() damaged copies of `valid`: `mutate(bytes, rng)`
  // changes each copy and says how; every tenth copy is also cut short.
  template <class Attempt, class Mutate>
  void mutations(std::span<const uint8_t> valid, Attempt&& attempt, Mutate&& mutate) {
    for (uint64_t round = 0; round < rounds_; ++round) {
      std::vector<uint8_t> damaged(valid.begin(), valid.end());
      std::string what = mutate(damaged, rng_);
      if (round % 10 == 9) {
        damaged.resize(rng_() % damaged.size());
        what += ", cut to " + std::to_string(damaged.size()) + " bytes";
      }
      SCOPED_TRACE(name_ + ": round " + std::to_string(round) + ":" + what);
      if (!try_one(damaged, attempt)) return;
    }
  }
  // Copies with change_bytes anywhere.
  template <class Attempt>
  void mutations(std::span<const uint8_t> valid, Attempt&& attempt) {
    mutations(valid, attempt, [](std::vector<uint8_t>& bytes, std::mt19937_64& rng) {
      return change_bytes(bytes, rng);
    });
  }

  // Prints the tally and expects both outcomes of opening to have occurred.
  void expect_opened_and_rejected() const {
    std::printf("%s: %zu opened, %zu rejected\n", name_.c_str(), opened_, rejected_);
    EXPECT_GT(opened_, 0u) << name_ << ": no damaged copy opened";
    EXPECT_GT(rejected_, 0u) << name_ << ": no damaged copy was refused";
  }

 private:
  static uint64_t from_env(const char* variable, uint64_t fallback) {
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
  }

  // False once a fatal failure means the loop should stop.
  template <class Attempt>
  bool try_one(std::span<const uint8_t> bytes, Attempt& attempt) {
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    if (attempt(exact)) {
      ++opened_;
    } else {
      ++rejected_;
    }
    return !::testing::Test::HasFatalFailure();
  }

  std::string name_;
  uint64_t seed_;
  uint64_t rounds_;
  std::mt19937_64 rng_;
  size_t opened_ = 0;
  size_t rejected_ = 0;
};

// Runs a DamageLoop over one file of an index directory: every truncated and
// damaged copy replaces the file, written with a fresh footer so that the
// damage reaches the decoders instead of failing the checksum, and
// `exercise()` then reports whether the index still opened. The valid file is
// put back at the end. Truncations grow in steps of a ninth of the file.
template <class Directory, class Exercise>
void damage_file(const Directory& directory, const std::string& path, const std::string& name,
                 uint64_t seed, uint64_t rounds, Exercise&& exercise) {
  const auto original = directory.open_read(path).value().read_bytes().value();
  const std::vector<uint8_t> valid(original.as_slice().begin(), original.as_slice().end());
  auto attempt = [&](const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(directory.delete_file(path).has_value());
    auto write = directory.open_write(path).value();
    EXPECT_TRUE(write->write_all(bytes).has_value());
    EXPECT_TRUE(std::move(*write).terminate().has_value());
    return exercise();
  };
  DamageLoop loop(name, seed, rounds);
  loop.truncations(valid, attempt, [&](size_t len) { return len + 1 + valid.size() / 9; });
  loop.mutations(valid, attempt);
  attempt(valid);
}

}  // namespace morvane::test_util
