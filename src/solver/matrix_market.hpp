// Matrix Market files: a matrix in the exchange format of the public
// collections of test matrices.
//
//   %%MatrixMarket matrix coordinate real general      the banner
//   % any number of comment lines                      (and blank lines)
//   5 5 13                                             rows, columns, entries
//   1 1 4.5                                            one entry a line: row,
//   2 1 -1                                             column (from 1), value
//
// The banner's words are matched whatever their case.  Formats: coordinate
// (the entries given, in any order; every other place holds zero) and array
// (every value, column by column, one a line).  Fields: real; integer,
// whose values are read as reals; pattern (coordinate only: each entry given
// is 1).  Symmetries: general; symmetric, where an entry also stands for
// its mirror across the diagonal; skew-symmetric, where the mirror holds
// the negated value and the diagonal is zero and never given.  A symmetric
// array stores the lower triangle with the diagonal, a skew-symmetric one
// the part below the diagonal, column by column.  Complex and hermitian
// matrices are refused as not supported.
//
// Every value is rounded once, to nearest, directly to single precision, as
// parse_real does for the dense data file, so a matrix reads to the same
// bits in either file.  Lines that begin with % and blank lines may stand
// anywhere after the banner.  Values, indices and the size line's numbers
// are separated by blanks and tabs; a line may end in CR-LF.
//
// Reads are bounded as the record reader's are: a line may hold at most
// RecordReader::kLongestFileLine bytes, and so may a run of blank and
// comment lines.  Every error ends the run with one line naming the file,
// the line and what is wrong, for example
//   A.mtx, line 7: row index 0 is not in 1..4
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/arrays.hpp"
#include "run/streams.hpp"

namespace itersolve {

enum class MatrixFormat { coordinate, array };
enum class MatrixField { real, integer, pattern };
enum class MatrixSymmetry { general, symmetric, skew_symmetric };

struct MatrixMarketHeader {
    MatrixFormat format = MatrixFormat::coordinate;
    MatrixField field = MatrixField::real;
    MatrixSymmetry symmetry = MatrixSymmetry::general;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    // The entries (coordinate) or values (array) the file holds after its
    // size line: for a coordinate file the size line's count, which is
    // never more than the matrix has places for, so that it is bounded.
    std::int64_t entries = 0;
    long size_line = 0;  // the line of the size line
};

// Whether the first bytes of a file open it with the banner's first word,
// "%%MatrixMarket" in any case, followed by a blank, a tab or the line's
// end: such a file is read as a Matrix Market file, any other as the dense
// data file.
inline constexpr std::string_view kBannerWord = "%%MatrixMarket";
bool opens_with_matrix_market_banner(std::string_view first_bytes);

// One entry as stored in the file, its indices from 0.
struct MatrixEntry {
    std::uint32_t row;
    std::uint32_t column;
    float value;
};

class MatrixMarketReader {
public:
    // source_name names the file in diagnostics; matrix_name names the
    // matrix's values in them ("A" gives A(3,2), "B" of one column B(3)).
    // before_wait runs before every read of the source, as for RecordReader.
    MatrixMarketReader(ByteSource& source, std::string source_name, const char* matrix_name,
                       std::function<void()> before_wait = {});

    // The banner, the comments and the size line.  Also ends the run when a
    // symmetric or skew-symmetric matrix is not square, or a coordinate
    // file promises more entries than the matrix has places.
    const MatrixMarketHeader& read_header();
    const MatrixMarketHeader& header() const { return header_; }

    // The entries, in the file's order, handed on in batches with the line
    // of each; for an array file, the values with the place each stands
    // for.  Mirrors are not made here.  Ends the run at the first line that
    // is not an entry, comment or blank line, an index out of range, an
    // entry on a skew-symmetric matrix's diagonal, a value that cannot be
    // read, and a file that holds fewer or more entries than promised.
    using EntryBatch = std::function<void(std::span<const MatrixEntry> entries, std::span<const long> lines)>;
    void read_entries(const EntryBatch& take);

    // Ends the run with "<file>, line <line>: <what>".
    [[noreturn]] void fail(long line, const std::string& what) const;
    const std::string& source_name() const { return source_name_; }
    // "A(3,2)", or "B(3)" for a matrix of one column (indices from 0).
    std::string item_name(std::int64_t row, std::int64_t column) const;

    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

private:
    bool read_more();
    // The next whole line (without its line end) or false at the end of the
    // file; the line counter then names it.
    bool next_line(std::string_view& line);
    // Passes over a blank or comment line, bounding a run of them; false
    // when the line is neither.
    bool passed_over(std::string_view line);
    void take_entry_line(std::string_view line, std::int64_t taken, MatrixEntry& entry);
    void take_array_line(std::string_view line, std::int64_t row, std::int64_t column, MatrixEntry& entry);
    float value_of(std::string_view text, std::int64_t row, std::int64_t column) const;
    template <MatrixField field>
    void read_coordinate_entries(const EntryBatch& take);
    void read_array_values(const EntryBatch& take);
    [[noreturn]] void fail_count(std::int64_t taken, bool more) const;

    ByteSource& source_;
    std::string source_name_;
    const char* matrix_name_;
    std::function<void()> before_wait_;
    MatrixMarketHeader header_;
    std::vector<char> buffer_;  // the bytes read, in [pos_, end_), then padding
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_eof_ = false;
    long line_ = 0;  // the line last taken
    std::uint64_t quiet_bytes_ = 0;  // bytes of blank and comment lines since the last entry
};

// The bytes of the marks of the places given that read_matrix_market_values
// obtains for a file with this header: one bit a place of a coordinate
// file, none for an array file.
std::uint64_t given_marks_bytes(const MatrixMarketHeader& header);

// Reads the entries, once the reader has read the header, into out (rows x columns, row-major, zero-filled) and
// makes their mirrors as the symmetry says.  The marks of the places given
// are obtained from `memory` (a refusal ends the run as any shortage does);
// an entry whose place, or whose mirror's place, was given before ends the
// run naming both lines.  The earlier line is found by reading the file
// again from `reopen`; without it (standard input) the message says only
// that it came before.
void read_matrix_market_values(MatrixMarketReader& reader, float* out, ArrayAllocator& memory,
                               const std::function<std::unique_ptr<ByteSource>()>& reopen);

}  // namespace itersolve
