// Result<T, E>: the return type of every operation that can fail.
//
// A small [[nodiscard]] value type with the std::expected API (C++23 is not
// available to us). Failures are built with Err(e) and propagated with
// MORVANE_TRY / MORVANE_ASSIGN_OR_RETURN. Our code does not throw.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "morvane/common/check.h"

namespace morvane {

// A failure on its way into a Result. Converts into any Result whose error
// type can be constructed from E.
template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <class E>
Err(E) -> Err<E>;

struct OkTag {};
// The success value of a Result<void, E>.
inline constexpr OkTag Ok() { return {}; }

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::remove_cvref_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  template <class E2, std::enable_if_t<std::is_constructible_v<E, E2&&>, int> = 0>
  Result(Err<E2>&& err) : v_(std::in_place_index<1>, std::move(err.error)) {}  // NOLINT

  template <class E2, std::enable_if_t<std::is_constructible_v<E, const E2&>, int> = 0>
  Result(const Err<E2>& err) : v_(std::in_place_index<1>, err.error) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    MORVANE_CHECK(has_value(), "assertion failed: Result::value() on an error");
    return std::get<0>(v_);
  }
  const T& value() const& {
    MORVANE_CHECK(has_value(), "assertion failed: Result::value() on an error");
    return std::get<0>(v_);
  }
  T&& value() && {
    MORVANE_CHECK(has_value(), "assertion failed: Result::value() on an error");
    return std::get<0>(std::move(v_));
  }
  E& error() & {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return std::get<1>(v_);
  }
  const E& error() const& {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return std::get<1>(v_);
  }
  E&& error() && {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return std::get<1>(std::move(v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(OkTag) {}  // NOLINT
  template <class E2, std::enable_if_t<std::is_constructible_v<E, E2&&>, int> = 0>
  Result(Err<E2>&& err) : err_(std::move(err.error)) {}  // NOLINT
  template <class E2, std::enable_if_t<std::is_constructible_v<E, const E2&>, int> = 0>
  Result(const Err<E2>& err) : err_(err.error) {}  // NOLINT

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { MORVANE_CHECK(has_value(), "assertion failed: Result::value() on an error"); }

  E& error() & {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return *err_;
  }
  const E& error() const& {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return *err_;
  }
  E&& error() && {
    MORVANE_CHECK(!has_value(), "assertion failed: Result::error() on a value");
    return std::move(*err_);
  }

 private:
  std::optional<E> err_;
};

}  // namespace morvane

#define MORVANE_CONCAT_INNER(a, b) a##b
#define MORVANE_CONCAT(a, b) MORVANE_CONCAT_INNER(a, b)

// Evaluates a Result expression and returns its error from the enclosing
// function when it failed.
#define MORVANE_TRY(expr)                                          \
  do {                                                             \
    auto&& morvane_try_result_ = (expr);                           \
    if (!morvane_try_result_) [[unlikely]]                         \
      return ::morvane::Err(std::move(morvane_try_result_).error()); \
  } while (0)

// `MORVANE_ASSIGN_OR_RETURN(auto x, f());` declares (or assigns) x from the
// value of f(), or returns f()'s error from the enclosing function.
#define MORVANE_ASSIGN_OR_RETURN(lhs, expr) \
  MORVANE_ASSIGN_OR_RETURN_IMPL(MORVANE_CONCAT(morvane_result_, __LINE__), lhs, expr)
#define MORVANE_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                                   \
  if (!tmp) [[unlikely]]                               \
    return ::morvane::Err(std::move(tmp).error());     \
  lhs = std::move(tmp).value()
