// The data file: N on the first record, then the N rows of A, each starting
// on a new record (a row may run over several records), then the N values of
// B, each starting a new record.  The rest of every record after the value
// that completes a read is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "recio/record_reader.hpp"

namespace itersolve {

// How the rows of A of a large system are read: by up to `max_threads`
// threads, in rounds of `round_bytes` of the file, when N is at least
// `min_order`.  The values read, the warning and the first diagnostic are
// the same whatever these say.
struct RowReading {
    int max_threads = 1;
    std::size_t round_bytes = std::size_t{4} << 20;
    std::int64_t min_order = 1000;
};

// The order of the system, N as read; a negative N is refused as an
// unreadable value.  The result is never above the largest 32-bit integer.
std::int64_t read_order(RecordReader& data);

// Fills A (n x n, row-major) and then B (n values); row_read, when given,
// learns the count of rows of A read so far, after each row or each round of
// rows shared among threads.  Values the reading leaves behind suggest that
// N does not match the data: values after a row's last value on its record,
// or lines holding values after the record of B's last value (looked for in
// at most kLookAheadBytes more bytes, and only among the bytes already read
// when the file is a pipe or a terminal).  The rest of N's record and of B's
// records is not counted: the format leaves it to the writer.  The result is
// one warning line naming the data file and the first line concerned, or
// nothing when every value was read.
std::optional<std::string> read_system(RecordReader& data, std::int64_t n, float* A, float* B,
                                       const std::function<void(std::int64_t rows_read)>& row_read = {},
                                       const RowReading& how = {});

inline constexpr std::size_t kLookAheadBytes = std::size_t{1} << 20;

}  // namespace itersolve
