#include "solver/data_file.hpp"

#include <algorithm>

namespace itersolve {

std::int64_t read_order(RecordReader& data) {
    const std::int32_t N = read_integer_record(data, {"N"});
    return std::max<std::int64_t>(N, 0);
}

void read_system(RecordReader& data, std::int64_t n, float* A, float* B,
                 const std::function<void(std::int64_t rows_read)>& row_read) {
    for (std::int64_t i = 0; i < n; ++i) {
        data.next_reals(A + i * n, n, {"A", i + 1, 1});
        data.end_record();
        if (row_read) row_read(i + 1);
    }
    for (std::int64_t i = 0; i < n; ++i) B[i] = read_real_record(data, {"B", i + 1});
}

}  // namespace itersolve
