// describe: the text of any engine error, through MorvaneError's messages.
#pragma once

#include <string>
#include <utility>

#include "morvane/error/morvane_error.h"

namespace vesk_check {

template <class E>
std::string describe(E error) {
  return morvane::MorvaneError(std::move(error)).to_string();
}

}  // namespace vesk_check
