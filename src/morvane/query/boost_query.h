// BoostQuery: an inner query whose scores are multiplied by a boost. With
// scoring disabled the boost is dropped and the inner weight used as is.
//
// Immutable; shared freely between threads.
#pragma once

#include <memory>
#include <string>

#include "morvane/query/query.h"

namespace morvane::query {

class BoostQuery final : public Query {
 public:
  // Requires: query is not null.
  BoostQuery(std::unique_ptr<Query> query, float boost) : query_(std::move(query)), boost_(boost) {}
  BoostQuery(const BoostQuery& other) : query_(other.query_->box_clone()), boost_(other.boost_) {}

  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override {
    query_->query_terms(visitor);
  }
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<BoostQuery>(*this); }
  // "Boost(query=" + inner + ", boost=" + boost + ")"
  std::string debug_string() const override;

  float boost() const { return boost_; }

 private:
  std::unique_ptr<Query> query_;
  float boost_;
};

// The shortest text that reads back as `value` ("2", "0.5", "1.25").
std::string float_text(float value);

}  // namespace morvane::query
