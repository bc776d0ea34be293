#include "solver/data_file.hpp"

namespace itersolve {

std::int32_t read_order(RecordReader& data) { return read_integer_record(data, {"N"}); }

void read_system(RecordReader& data, std::int64_t n, float* A, float* B) {
    for (std::int64_t i = 0; i < n; ++i) {
        data.next_reals(A + i * n, n, {"A", i + 1, 1});
        data.end_record();
    }
    for (std::int64_t i = 0; i < n; ++i) B[i] = read_real_record(data, {"B", i + 1});
}

}  // namespace itersolve
