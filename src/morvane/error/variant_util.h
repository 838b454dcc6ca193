// Helpers for the error classes that wrap a std::variant of tag structs.
//
// Compile-time only.
#pragma once

#include <type_traits>
#include <variant>

namespace morvane::detail {

template <class T, class Variant>
struct IsAlternative;

template <class T, class... Alternatives>
struct IsAlternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};

// True when `T` (after removing references and cv) is one of the variant's
// alternatives; used to keep converting constructors to exact tag types.
template <class T, class Variant>
inline constexpr bool is_alternative_v = IsAlternative<std::remove_cvref_t<T>, Variant>::value;

// A visitor built from lambdas: `std::visit(Overloaded{[](const A&) {..}, ..}, v)`.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace morvane::detail
