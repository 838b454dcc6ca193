// key_bytes: a text key seen as the bytes FST keys are made of. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace morvane::fst {

inline std::span<const uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

}  // namespace morvane::fst
