// ByteBuffer: a growable byte vector whose growth leaves the new bytes
// uninitialised, for buffers that a codec fills right after sizing them
// (compression output, decoded blocks). resize() to a larger size costs no
// memset; the caller must write every byte it later reads.
//
// It is a std::vector with an allocator that default-initialises, so all of
// std::vector's interface applies. Value type; single owner.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane {

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  using std::allocator<T>::allocator;

  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  // Default-initialisation: nothing is written for trivial types.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace morvane
