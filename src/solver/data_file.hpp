// The data file: N on the first record, then the N rows of A, each starting
// on a new record (a row may run over several records), then the N values of
// B, each starting a new record.  The rest of every record after the value
// that completes a read is ignored.
#pragma once

#include <cstdint>
#include <functional>

#include "recio/record_reader.hpp"

namespace itersolve {

// The order of the system: N as read, a negative N counting as 0.  The
// result is never negative and never above the largest 32-bit integer.
std::int64_t read_order(RecordReader& data);
// Fills A (n x n, row-major) and then B (n values); row_read, when given,
// learns the count of rows of A read so far after each row.
void read_system(RecordReader& data, std::int64_t n, float* A, float* B,
                 const std::function<void(std::int64_t rows_read)>& row_read = {});

}  // namespace itersolve
