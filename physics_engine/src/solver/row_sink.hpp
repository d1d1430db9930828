#pragma once
// Appends rows to a caller's span, stopping the program when it is full
// (the row counters that size the spans rule that out).

#include <cstddef>
#include <span>
#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

template <class Row>
struct RowSink {
  std::span<Row> rows;
  std::size_t n = 0;
  void push(const Row& r) {
    if (n >= rows.size())
      fw::fatal("index out of bounds: the len is " + std::to_string(rows.size()) + " but the index is " +
                std::to_string(n));
    rows[n++] = r;
  }
};

}  // namespace kelvo::physics
