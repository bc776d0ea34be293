// Arbitrary bytes read as a Matrix Market file, the way a run reads one: the
// banner, the size line, then the entries into the dense matrix, with the
// marks that find an entry given twice.
//
// The first byte chooses how many bytes each read of the source hands out
// (1 to 64, or all at once), so lines fall across reads and the fast path
// meets lines it must leave to the general one.  The rest is the file.  It
// is read twice, in small pieces and all at once, and both readings must
// agree bit for bit: the same values, or the same one-line diagnostic naming
// the file and the line.  Matrices of more than kMaxPlaces places are read
// up to their size line only.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "memory_streams.hpp"
#include "run/arrays.hpp"
#include "run/run_stop.hpp"
#include "solver/matrix_market.hpp"

namespace {

using namespace itersolve;

constexpr std::int64_t kMaxPlaces = 1 << 18;

struct Reading {
    bool stopped = false;
    std::string message;
    std::int64_t rows = 0, columns = 0;
    std::vector<std::uint32_t> bits;
};

Reading read_matrix(const std::string& text, std::size_t chunk) {
    MemorySource source(text, chunk);
    MatrixMarketReader reader(source, "A.mtx", "A");
    Reading r;
    try {
        const MatrixMarketHeader& header = reader.read_header();
        r.rows = header.rows;
        r.columns = header.columns;
        if (header.rows * header.columns > kMaxPlaces) return r;
        std::vector<float> A(static_cast<std::size_t>(header.rows * header.columns));
        ArrayAllocator memory;
        read_matrix_market_values(reader, A.data(), memory, [&] {
            return std::make_unique<MemorySource>(text, chunk);
        });
        itersolve::fuzz::append_bits(r.bits, A);
    } catch (const RunStop& s) {
        r.stopped = true;
        r.message = s.message;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = itersolve::fuzz::read_size_chosen_by(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Reading pieces = read_matrix(text, chunk);
    const Reading whole = read_matrix(text, std::size_t{1} << 20);
    FUZZ_CHECK(pieces.stopped == whole.stopped);
    FUZZ_CHECK(pieces.message == whole.message);
    FUZZ_CHECK(pieces.rows == whole.rows && pieces.columns == whole.columns);
    FUZZ_CHECK(pieces.bits == whole.bits);
    if (whole.stopped)
        FUZZ_CHECK(itersolve::fuzz::starts_with(whole.message, "A.mtx, line") &&
                   whole.message.find('\n') == std::string::npos);
    return 0;
}
