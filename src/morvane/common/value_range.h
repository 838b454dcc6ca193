// ValueRange<T>: an inclusive range [start, end] of values, as range filters
// over column values and bit-packed streams take them. Plain value type.
#pragma once

namespace morvane {

template <class T>
struct ValueRange {
  T start;
  T end;
};

}  // namespace morvane
