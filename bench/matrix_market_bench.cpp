// The reading speed of Matrix Market coordinate files, in bytes of the file
// per second on one thread, on the files a five-point grid of 500 x 500
// points gives (N = 250,000, 1,248,000 entries, in the column-by-column
// order the public collections keep): once with every value written with
// 17 significant digits, once with the short values of the stencil.
//
//   mm/parse/<digits>   the text to its entries: banner, size line, every
//                       entry's indices and value, checked and handed on
//   mm/fill/<digits>    the same, each entry stored into a matrix of
//                       N = 10,000 (a grid of 100 x 100) as a run does: the
//                       dense A and the marks of the places given
//
//   build-bench/bench/itersolve_read_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "run/arrays.hpp"
#include "run/streams.hpp"
#include "solver/matrix_market.hpp"
#include "view_source.hpp"

namespace {

using namespace itersolve;

// The five-point Laplacian of a side x side grid: 4 on the diagonal, -1 for
// each neighbour, written column by column.  long_values: each value with
// 17 significant digits, slightly perturbed so that no digit is padding.
std::string grid_file(int side, bool long_values) {
    const std::int64_t n = std::int64_t{side} * side;
    std::string text = "%%MatrixMarket matrix coordinate real general\n% five-point grid\n";
    std::int64_t entries = 0;
    std::string body;
    body.reserve(static_cast<std::size_t>(n) * 5 * (long_values ? 40 : 16));
    char line[96];
    for (std::int64_t column = 0; column < n; ++column) {
        const std::int64_t x = column % side;
        const std::int64_t neighbours[5] = {column - side, x > 0 ? column - 1 : -1, column,
                                            x + 1 < side ? column + 1 : -1, column + side};
        for (const std::int64_t row : neighbours) {
            if (row < 0 || row >= n) continue;
            const double value = row == column ? 4.0 : -1.0;
            int length = 0;
            if (long_values)
                length = std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %.16e\n", row + 1, column + 1,
                                       value * (1.0 + 1e-9 * static_cast<double>((row * 7919 + column) % 1000)));
            else
                length = std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %g\n", row + 1, column + 1, value);
            body.append(line, static_cast<std::size_t>(length));
            ++entries;
        }
    }
    text += std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(entries) + "\n";
    return text + body;
}

const std::string& grid_text(int side, bool long_values) {
    static std::string texts[2][2];
    std::string& text = texts[side == 500][long_values];
    if (text.empty()) text = grid_file(side, long_values);
    return text;
}

void parse(benchmark::State& state) {
    const bool long_values = state.range(0) == 17;
    const std::string& text = grid_text(500, long_values);
    double checksum = 0.0;
    std::uint64_t places = 0;
    for (auto _ : state) {
        ViewSource source(text, std::size_t{1} << 20);
        MatrixMarketReader reader(source, "grid.mtx", "A");
        reader.read_header();
        reader.read_entries([&](std::span<const MatrixEntry> entries, std::span<const long>) {
            for (const MatrixEntry& e : entries) {
                checksum += static_cast<double>(e.value);
                places ^= std::uint64_t{e.row} << 32 | e.column;
            }
        });
        benchmark::DoNotOptimize(checksum);
        benchmark::DoNotOptimize(places);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}

void fill(benchmark::State& state) {
    const bool long_values = state.range(0) == 17;
    const std::string& text = grid_text(100, long_values);
    ArrayAllocator memory;
    RealArray A;
    allocate_with_status(memory, A, 10000, 10000);
    for (auto _ : state) {
        ViewSource source(text, std::size_t{1} << 20);
        MatrixMarketReader reader(source, "grid.mtx", "A");
        reader.read_header();
        read_matrix_market_values(reader, A.data(), memory, {});
        benchmark::DoNotOptimize(A.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(parse)->Name("mm/parse")->Arg(17)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fill)->Name("mm/fill")->Arg(17)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
