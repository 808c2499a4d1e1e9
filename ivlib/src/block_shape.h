// The shape of the blocks the library fetches records in: how many records
// a fetch brings, and how wide a bound value may be.  Without ODBC's types,
// so that the benchmark that reads as the library does takes the same.
#pragma once

#include <cstddef>

namespace ivlib::block_shape {

constexpr unsigned long kMaxRows = 64;     // records per fetch
constexpr std::size_t kBudget = 256 * 1024;  // bytes of buffers per statement
constexpr long kMaxWidth = 4096;           // bytes per bound value, its zero included
constexpr long kOpenWidth = 512;           // the same, for a value of no known size

}  // namespace ivlib::block_shape
