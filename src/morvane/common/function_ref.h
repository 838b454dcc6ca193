// FunctionRef: a non-owning reference to a callable, for callbacks that are
// called a few times per operation (once per batch of values, say) where a
// std::function would cost a possible allocation and a copy of the callable.
//
// It holds a pointer to the callable and one to a call thunk; the callable
// must outlive the FunctionRef, which is why FunctionRef is meant as a
// parameter type only (a lambda written in the argument list lives until
// the call returns). Copyable, trivially; not thread-aware beyond what the
// callable itself allows.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace morvane {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& callable) noexcept  // NOLINT: binds like a function parameter
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(object),
                             std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace morvane
