// Bound<T> and BoundsRange<T>: a range given by a lower and an upper bound,
// each unbounded, inclusive of a value or exclusive of a value. Used by range
// queries and column range filters. Plain value types.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "morvane/common/check.h"

namespace morvane {

enum class BoundKind { Unbounded, Included, Excluded };

template <class T>
class Bound {
 public:
  static Bound unbounded() { return Bound(BoundKind::Unbounded, std::nullopt); }
  static Bound included(T value) { return Bound(BoundKind::Included, std::move(value)); }
  static Bound excluded(T value) { return Bound(BoundKind::Excluded, std::move(value)); }

  BoundKind kind() const { return kind_; }
  bool is_unbounded() const { return kind_ == BoundKind::Unbounded; }
  // The bounding value. Requires: !is_unbounded().
  const T& value() const {
    MORVANE_CHECK(value_.has_value(), "assertion failed: bound has a value");
    return *value_;
  }

  // The same kind of bound around f(value).
  template <class F>
  auto map(F&& f) const -> Bound<std::invoke_result_t<F&, const T&>> {
    using U = std::invoke_result_t<F&, const T&>;
    switch (kind_) {
      case BoundKind::Included: return Bound<U>::included(f(*value_));
      case BoundKind::Excluded: return Bound<U>::excluded(f(*value_));
      case BoundKind::Unbounded: break;
    }
    return Bound<U>::unbounded();
  }

  friend bool operator==(const Bound&, const Bound&) = default;

 private:
  Bound(BoundKind kind, std::optional<T> value) : kind_(kind), value_(std::move(value)) {}

  BoundKind kind_;
  std::optional<T> value_;
};

template <class T>
struct BoundsRange {
  Bound<T> lower_bound = Bound<T>::unbounded();
  Bound<T> upper_bound = Bound<T>::unbounded();

  BoundsRange() = default;
  BoundsRange(Bound<T> lower, Bound<T> upper)
      : lower_bound(std::move(lower)), upper_bound(std::move(upper)) {}

  bool is_unbounded() const { return lower_bound.is_unbounded() && upper_bound.is_unbounded(); }

  // Both bounds with their values mapped through f; the kinds are kept.
  template <class F>
  auto map_bound(F&& f) const -> BoundsRange<std::invoke_result_t<F&, const T&>> {
    return {lower_bound.map(f), upper_bound.map(f)};
  }

  friend bool operator==(const BoundsRange&, const BoundsRange&) = default;
};

}  // namespace morvane
