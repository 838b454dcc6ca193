// Naming OS threads. Linux keeps at most 15 characters of a thread name, so
// the OS name is the truncated form; callers keep the full name for logs.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace morvane {

inline constexpr size_t MAX_OS_THREAD_NAME = 15;

// Names the calling thread; longer names are cut to their first 15 bytes.
inline void set_current_thread_name(std::string_view full_name) {
  std::string os_name(full_name.substr(0, MAX_OS_THREAD_NAME));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

}  // namespace morvane
