// Explanation: the account of how a document's score came about, as a tree
// of (description, value) nodes with optional context lines.
//
// Plain value type, built by weights and scorers for one document.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::scoring {

class Explanation {
 public:
  Explanation(std::string description, float value)
      : description_(std::move(description)), value_(value) {}

  const std::string& description() const { return description_; }
  float value() const { return value_; }
  // The children in the order they were added (empty when none).
  const std::vector<Explanation>& details() const { return details_; }
  const std::vector<std::string>& context() const { return context_; }

  void add_detail(Explanation child) { details_.push_back(std::move(child)); }
  // Adds a child with no children of its own.
  void add_const(std::string description, float value) {
    details_.emplace_back(std::move(description), value);
  }
  void add_context(std::string line) { context_.push_back(std::move(line)); }

  friend bool operator==(const Explanation&, const Explanation&) = default;

 private:
  std::string description_;
  float value_;
  std::vector<Explanation> details_;
  std::vector<std::string> context_;
};

}  // namespace morvane::scoring
