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
#include <vector>

#include "recio/record_reader.hpp"
#include "run/arrays.hpp"
#include "run/streams.hpp"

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

// ---- the data file's format, and a matrix without B

// A data file whose first line is a Matrix Market banner holds A alone, in
// that format (solver/matrix_market.hpp); any other is the dense data file
// above.  The format is told by the first bytes, never by the file's name.
// This source reads those bytes ahead and then gives the reader the same
// bytes, and the same end or read failure, as the source itself would: it
// reads ahead as much as the record reader's first read asks for, and gives
// each read's bytes back as one read, so that a reader asking for as much
// sees the same reads.
class DataFileSource final : public ByteSource {
public:
    DataFileSource(ByteSource& source, const std::function<void()>& before_wait = {});
    bool holds_matrix_market() const { return matrix_market_; }
    long read(char* buf, std::size_t capacity) override;
    std::string error() const override { return source_.error(); }
    bool reads_without_waiting() const override { return source_.reads_without_waiting(); }

private:
    ByteSource& source_;
    std::string ahead_;                     // the bytes read ahead
    std::vector<std::size_t> piece_ends_;   // where each read's bytes end in ahead_
    std::size_t given_ = 0;                 // of them, those read() has given
    long ended_ = 1;        // 0 or -1 when the read ahead met the end or a failure, given after the bytes
    bool matrix_market_ = false;
};

// Where B comes from for a Matrix Market matrix: --rhs FILE or --rhs
// row-sums.
struct RightHandSide {
    bool given = false;
    bool row_sums = false;
    std::string file_name;  // given and not row_sums: the file
};

// Ends the run as a usage error (status 2, its message on the diagnostics
// sink only, starting with `prefix`) when a Matrix Market matrix comes
// without --rhs or a dense data file with it.
void check_right_hand_side_choice(bool matrix_market, const RightHandSide& rhs, const std::string& data_name,
                                  const std::string& prefix);

// B(i) = the sum of row i of A, its single-precision values added in double
// precision in column order and rounded once to single: the system whose
// solution is all ones, up to those roundings.
void set_row_sums(const float* A, std::int64_t n, float* B);

// How a Matrix Market system is read: from `source`, named `name` (which
// reopen opens again, for the rare message about an entry given twice; null
// for standard input), with B as `rhs` says, a file of which is opened in
// `files`.  peak_bytes(n) is what the run will hold at its peak with A and
// B of order n; it and the marks of the entries given beside A and B are
// checked before A and B are obtained.
struct MatrixMarketInput {
    ByteSource& source;
    const std::string& name;
    const RightHandSide& rhs;
    FileSystem& files;
    ArrayAllocator& memory;
    std::function<std::uint64_t(std::int64_t n)> peak_bytes;
    std::function<void()> before_wait;
    bool reopenable = true;
};

// Reads N from the size line, A from the entries (zero elsewhere), then B
// from the --rhs file (a Matrix Market file of N x 1 values, or a plain
// file of N values, one a line) or as the row sums of A; returns N.  Every
// error ends the run with one line naming the file, the line and the item.
std::int64_t read_matrix_market_system(const MatrixMarketInput& input, RealArray& A, RealArray& B);

// Where a vector file is read from: the file system that opens it, the
// memory for the marks of a Matrix Market file's entries, and what runs
// before every read (as for RecordReader).
struct VectorFileAccess {
    FileSystem& files;
    ArrayAllocator& memory;
    std::function<void()> before_wait;
};

// Reads n values, named `vector_name` in messages ("B" gives B(3)), from the
// file `name`: a Matrix Market file of n x 1 values, or a plain file of n
// values in the data file's forms, one a line.  Every error ends the run
// with one line naming the file, the line and the item; a file that cannot
// be opened is "Error reading input file.".  B of --rhs FILE and the
// starting vector of --start FILE are read so.
void read_vector_file(const VectorFileAccess& access, const std::string& name, const char* vector_name, std::int64_t n,
                      float* out);

}  // namespace itersolve
