// The text of an exception that escaped a task, for one log or error line.
#pragma once

#include <exception>
#include <string>

namespace vesk {

inline std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace vesk
