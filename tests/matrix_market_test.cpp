// Matrix Market data files (solver/matrix_market, solver/data_file): a
// system read from one gives the report, console and standard error a dense
// data file of the same values gives, for every program; every way of
// writing the same matrix reads to the same bits, whatever the reads' sizes;
// --rhs and its row sums; and each error's one line, status and untouched
// report.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "cli/plot_command.hpp"
#include "cli/solver_command.hpp"
#include "recio/number_parsing.hpp"
#include "solver/data_file.hpp"
#include "solver/matrix_market.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace matrix_market_test {
namespace {

// A system as text: A's values row by row ("" is a zero left out of a
// coordinate file, written 0 in the others) and B's.
struct TextSystem {
    // One test system kept as the text a data file would hold, so that each file format can be
    // written from it and their runs compared. A and B are spelled verbatim, which lets a test
    // carry forms such as "2.5d-1", "+.75" or "-0" into every file.
    const char* name;
    int n;
    std::vector<std::string> A;
    std::vector<std::string> B;
    const char* symmetry = "general";  // how the coordinate and array files store it
    // Written into the banner of coordinate_file and array_file. When it is "pattern",
    // coordinate_file drops the values from its entries, and the dense file still writes each
    // value in full.
    const char* field = "real";
};

// A is stored row by row, so place (i, j) sits at index i*n + j. For n = 3, place (1, 2) is index
// 5. Turning "" into "0" makes the dense and array files spell out zeros that a coordinate file
// leaves out.
std::string text_at(const TextSystem& s, int i, int j) {
    const std::string& v = s.A[static_cast<std::size_t>(i * s.n + j)];
    return v.empty() ? "0" : v;
}

// The dense data file: the order N on its own line, then N rows of N values separated by blanks,
// then B one value a line. For order zero this is just "0\n".
std::string dense_file(const TextSystem& s) {
    std::string text = std::to_string(s.n) + "\n";
    for (int i = 0; i < s.n; ++i) {
        for (int j = 0; j < s.n; ++j) text += text_at(s, i, j) + (j + 1 < s.n ? " " : "\n");
    }
    for (const std::string& b : s.B) text += b + "\n";
    return text;
}

// Whether the file stores place (i, j): all of a general matrix, the lower
// triangle of a symmetric one, below the diagonal of a skew-symmetric one.
bool stored(const TextSystem& s, int i, int j) {
    // Copied into a std::string so that == compares the text and not the pointers.
    const std::string symmetry = s.symmetry;
    // Any symmetry other than "general" or "symmetric" falls to the strict lower triangle. For n =
    // 3 skew-symmetric, that stores (1,0), (2,0) and (2,1) only.
    return symmetry == "general" || (symmetry == "symmetric" ? i >= j : i > j);
}

// The coordinate file lists the nonzero places column by column, except that
// `reversed` lists them from the last; a pattern file writes no values.
std::string coordinate_file(const TextSystem& s, bool reversed = false) {
    // Entries are gathered first so that the size line can give their count. That count is
    // lines.size(), only the stored places whose text is not empty.
    std::vector<std::string> lines;
    // Column outer, row inner, so entries come out in column-major order. Values spelled "0" or
    // "-0" are not empty, so they are still written as explicit entries.
    for (int j = 0; j < s.n; ++j)
        for (int i = 0; i < s.n; ++i)
            if (stored(s, i, j) && !s.A[static_cast<std::size_t>(i * s.n + j)].empty())
                lines.push_back(std::to_string(i + 1) + " " + std::to_string(j + 1) +
                                (std::string(s.field) == "pattern" ? std::string() : std::string(" ") + text_at(s, i, j)));
    // Reversing after gathering keeps the count, so a reader that relied on entry order would give
    // different bits here.
    if (reversed) std::reverse(lines.begin(), lines.end());
    // The banner carries the system's own field and symmetry, and the size line is "n n count".
    std::string text = std::string("%%MatrixMarket matrix coordinate ") + s.field + " " + s.symmetry + "\n" +
                       std::to_string(s.n) + " " + std::to_string(s.n) + " " + std::to_string(lines.size()) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Unlike the coordinate file, the array file writes every stored place, zeros included, column by
// column. A symmetric array holds only its lower triangle, and a skew-symmetric one leaves out the
// diagonal.
std::string array_file(const TextSystem& s) {
    std::string text = std::string("%%MatrixMarket matrix array ") + s.field + " " + s.symmetry + "\n" +
                       std::to_string(s.n) + " " + std::to_string(s.n) + "\n";
    for (int j = 0; j < s.n; ++j)
        for (int i = 0; i < s.n; ++i)
            if (stored(s, i, j)) text += text_at(s, i, j) + "\n";
    return text;
}

// B as a plain --rhs file, one value a line, with no header.
std::string plain_b(const TextSystem& s) {
    std::string text;
    for (const std::string& b : s.B) text += b + "\n";
    return text;
}

// B as an N x 1 array, with its values in row order under the header.
std::string array_b(const TextSystem& s) {
    return "%%MatrixMarket matrix array real general\n" + std::to_string(s.n) + " 1\n" + plain_b(s);
}

// B as a coordinate file, its entries from the last, its zeros left out.
std::string coordinate_b(const TextSystem& s) {
    // The entries are gathered before the header because the size line needs their count.
    std::string entries;
    int count = 0;
    for (int i = s.n - 1; i >= 0; --i) {
        const std::string& b = s.B[static_cast<std::size_t>(i)];
        // Only the exact spelling "0" is left out, so "-0" stays as an entry and its sign reaches
        // B. For B {"-0", "0", "1e-3"} this writes "3 1 1e-3" then "1 1 -0", with a count of 2.
        if (b == "0") continue;
        entries += std::to_string(i + 1) + " 1 " + b + "\n";
        ++count;
    }
    return "%%MatrixMarket matrix coordinate real general\n" + std::to_string(s.n) + " 1 " + std::to_string(count) +
           "\n" + entries;
}

// A function-local static, so the table is built on the first call and every caller shares it by
// reference.
const std::vector<TextSystem>& systems() {
    static const std::vector<TextSystem> table = {
        {"three, values of every form",
         3,
         {"4", "-0.5", "", "1.2345678901234567", "5.0e0", "2.5d-1", "", "+.75", "6"},
         {"1", "-2.000000001", "3"}},
        {"signed zeros in A and B, a zero row of B",
         3,
         {"3", "-0", "", "0", "3", "1", "-1", "", "3"},
         {"-0", "0", "1e-3"}},
        {"symmetric, four", 4,
         {"10", "1", "", "2", "1", "10", "3.25", "", "", "3.25", "10", "-1", "2", "", "-1", "10"},
         {"1", "2", "3", "4"}, "symmetric"},
        {"skew-symmetric (its zero diagonal ends the run at the screening)", 3,
         {"", "1.5", "-2", "-1.5", "", "4", "2", "-4", ""}, {"1", "1", "1"}, "skew-symmetric"},
        {"integers, one beyond single precision", 2, {"16777217", "-3", "2", "-99999999"}, {"7", "1"}, "general",
         "integer"},
        {"pattern, not dominant (a warning)", 3, {"1", "1", "", "", "1", "1", "1", "", "1"}, {"2", "2", "2"}, "general",
         "pattern"},
        {"one by one", 1, {"2"}, {"1"}},
        {"order zero", 0, {}, {}},
    };
    // The table covers these cases: mixed spellings, signed zeros, symmetric and skew-symmetric
    // storage, integer and pattern fields, order one and order zero.
    return table;
}

// Runs `program` on the data file `system`, with `b_file` as the --rhs file
// when given.
ProgramRun run_with(const std::string& program, const std::string& system, const std::optional<std::string>& b_file,
                    const std::vector<std::string>& more = {}) {
    // The data file is held in memory under the name "system".
    std::map<std::string, std::string> files{{"system", system}};
    // Every run gets the same tolerance, iteration cap, criterion and file names. Any difference
    // between two runs can then come only from the input files.
    std::vector<std::string> args{"-q", "--tol", "1e-4", "--maxit", "30", "--criterion", "2",
                                  "-i", "system", "-o", "report"};
    // The --rhs option is added only when a separate B file is given. The dense data file carries
    // its own B, and the tests below show that --rhs is refused for it.
    if (b_file) {
        files["b"] = *b_file;
        args.insert(args.end(), {"--rhs", "b"});
    }
    // Extra arguments go last, after the fixed ones and any --rhs.
    args.insert(args.end(), more.begin(), more.end());
    return run_in_memory(settings_named(program), files, "", {}, args);
}

// Two runs count as the same only when all four match: exit status, console text, standard error
// and the report file's contents.
void expect_same_run(const ProgramRun& dense, const ProgramRun& other) {
    EXPECT_EQ(other.status, dense.status);
    EXPECT_EQ(other.console, dense.console);
    EXPECT_EQ(other.diagnostics, dense.diagnostics);
    EXPECT_EQ(report_left(other, "report"), report_left(dense, "report"));
}

// Every system is run through all four solver programs, each from its dense file and from its
// Matrix Market spellings.
TEST(MatrixMarket, EveryProgramReportsTheSameBytesAsFromTheDenseDataFile) {
    for (const TextSystem& s : systems()) {
        // A pattern matrix cannot be written as an array, as the "pattern array" error case shows,
        // so that spelling is skipped for it.
        const bool pattern = std::string(s.field) == "pattern";
        for (const char* program : {"succdisp", "simdisp", "succdisp1", "simdisp1"}) {
            SCOPED_TRACE(std::string(s.name) + ", " + program);
            // The dense file holds B, so no --rhs is given for it.
            const ProgramRun dense = run_with(program, dense_file(s), std::nullopt);
            // Without this check, two runs that both failed to write a report would still compare
            // equal.
            ASSERT_FALSE(report_left(dense, "report").empty());
            // Coordinate A with a plain B in column order, then coordinate A listed from the last
            // entry with a coordinate B that leaves its zeros out.
            expect_same_run(dense, run_with(program, coordinate_file(s), plain_b(s)));
            expect_same_run(dense, run_with(program, coordinate_file(s, true), coordinate_b(s)));
            // The array spelling is run only for fields that have values.
            if (!pattern) expect_same_run(dense, run_with(program, array_file(s), array_b(s)));
        }
    }
}

// The dense data file a Matrix Market file stands for: A's values and B
// written with 9 significant digits, which give back every single.
std::string dense_file_of(std::int64_t n, const std::vector<float>& A, const std::vector<float>& B) {
    // A must hold n*n values row by row. Each is printed with %.9g, which is enough digits for any
    // float to read back to the same bits.
    std::string text = std::to_string(n) + "\n";
    char value[32];
    for (std::size_t k = 0; k < A.size(); ++k) {
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(A[k]));
        text += value;
        // A newline follows every n-th value. For n = 3, values k = 2, 5 and 8 end the rows.
        text += (k + 1) % static_cast<std::size_t>(n) == 0 ? "\n" : " ";
    }
    for (const float b : B) {
        std::snprintf(value, sizeof value, "%.9g\n", static_cast<double>(b));
        text += value;
    }
    return text;
}

// The dense file is built from row sums worked out here, then compared against the program
// computing them itself with --rhs row-sums.
TEST(MatrixMarket, RowSumsGiveTheReportOfTheDenseFileHoldingThem) {
    // Row sums that single-precision adding would get wrong: 1e8 + 1 - 1e8.
    const std::string matrix = "%%MatrixMarket matrix coordinate real general\n3 3 6\n"
                               "1 1 1e8\n1 2 1\n1 3 -1e8\n2 2 3\n3 3 0.1\n3 1 0.2\n";
    // The same matrix as the coordinate text above, written row by row. Place (3,1) holds 0.2 and
    // place (3,3) holds 0.1.
    const std::vector<float> A{1e8f, 1.0f, -1e8f, 0.0f, 3.0f, 0.0f, 0.2f, 0.0f, 0.1f};
    std::vector<float> B(3);
    // In float, 1e8 + 1 rounds back to 1e8, because floats near 1e8 are 8 apart. Adding in that
    // order would give 0 for row 1, so B[0] == 1 requires a wider sum.
    set_row_sums(A.data(), 3, B.data());
    EXPECT_EQ(B[0], 1.0f);
    // Row 3 must equal its two floats added as doubles and rounded to float once.
    EXPECT_EQ(B[2], static_cast<float>(static_cast<double>(0.2f) + static_cast<double>(0.1f)));
    for (const char* program : {"succdisp", "simdisp1"}) {
        const ProgramRun dense = run_with(program, dense_file_of(3, A, B), std::nullopt);
        // A matrix whose B comes from --rhs row-sums must report the same as the dense file that
        // holds those sums.
        expect_same_run(dense, run_with(program, matrix, std::nullopt, {"--rhs", "row-sums"}));
    }
}

// Reads a Matrix Market file into a dense array of its size, the source
// handing out `chunk` bytes a read.
std::vector<float> read_matrix(const std::string& text, std::size_t chunk = 1 << 16) {
    // The chunk size sets how many bytes each read of the source hands over. The tests below vary
    // it to cross line and block boundaries at different points.
    MemorySource source(text, chunk);
    MatrixMarketReader reader(source, "A.mtx", "A");
    // The array is sized rows * columns from the header, so a 2 x 3 array gives 6 floats.
    // read_matrix therefore also serves non-square files.
    const MatrixMarketHeader& header = reader.read_header();
    std::vector<float> A(static_cast<std::size_t>(header.rows * header.columns));
    ArrayAllocator memory;
    read_matrix_market_values(reader, A.data(), memory, {});
    return A;
}

// Comparing bit patterns tells -0 from 0 and catches any rounding difference, which float == would
// miss.
std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

// Every spelling must read to the same bits as the plain file above.
TEST(MatrixMarket, EverySpellingOfTheSameMatrixReadsToTheSameBits) {
    const std::string plain = "%%MatrixMarket matrix coordinate real general\n2 2 3\n1 1 -1.5\n2 1 1e-45\n2 2 3\n";
    const std::vector<std::uint32_t> expected = bits_of(read_matrix(plain));
    // Results are row-major: (1,1) = -1.5, (1,2) = 0, (2,1) = 1e-45, (2,2) = 3. The 1e-45 must
    // land on the smallest subnormal float.
    EXPECT_EQ(expected, bits_of({-1.5f, 0.0f, std::numeric_limits<float>::denorm_min(), 3.0f}));
    // The spellings cover a mixed-case banner, tabs and extra blanks, CRLF line ends, comments and
    // blank lines, shuffled entries, a D exponent and a last line with no newline.
    for (const std::string spelling : {
             "%%matrixmarket MATRIX Coordinate REAL General\n2 2 3\n1 1 -1.5\n2 1 1e-45\n2 2 3\n",
             "%%MatrixMarket\tmatrix  coordinate real general  \r\n%c\r\n\r\n  2\t2 3\r\n1 1 -1.5\r\n2 1 1e-45\r\n2 2 "
             "3\r\n",
             "%%MatrixMarket matrix coordinate real general\n% one\n\n%two\n2 2 3\n\n2 2 3.0\n% between\n 1  1 "
             "-15d-1 \n2\t1\t+1E-45\n\n% after\n",
             "%%MatrixMarket matrix coordinate real general\n2 2 3\n1 1 -1.5\n2 1 1e-45\n2 2 3",
             "%%MatrixMarket matrix coordinate integer general\n2 2 2\n1 1 -1\n2 2 3\n"}) {
        SCOPED_TRACE(spelling);
        std::vector<std::uint32_t> bits = bits_of(read_matrix(spelling));
        // The integer spelling holds -1 at (1,1) and nothing at (2,1). Those two places are copied
        // from the expected bits, so only (1,2) = 0 and (2,2) = 3 are compared.
        if (spelling.find("integer") != std::string::npos) bits[0] = expected[0], bits[2] = expected[2];
        EXPECT_EQ(bits, expected);
    }
}

TEST(MatrixMarket, LinesOfEveryShapeAndReadsOfEverySizeGiveTheSameBits) {
    // A file over several blocks of the reader, its lines in the plain shape
    // the fast path takes and again each led by a blank, which it leaves to
    // the general path; values of every form the parser reads.
    std::mt19937_64 random(26);
    // With n = 300 there are 90000 places, and about two thirds of them get an entry.
    const int n = 300;
    std::string plain, led, expected_text;
    std::vector<float> expected(static_cast<std::size_t>(n) * n, 0.0f);
    std::string entries_plain, entries_led;
    int count = 0;
    char value[64];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // About one place in three is left out and stays zero.
            if (random() % 3 == 0) continue;
            const std::uint64_t form = random() % 6;
            // The top 53 random bits scaled by 2^-53 give a value in [0, 1). Stretched, x then
            // lies in [-100, 100).
            const double x = std::ldexp(static_cast<double>(random() >> 11), -53) * 200.0 - 100.0;
            // The six forms are: all 17 digits, three decimals, a tiny exponent form, a truncated
            // integer, 25 decimals and a Fortran D exponent.
            if (form == 0) std::snprintf(value, sizeof value, "%.17g", x);
            else if (form == 1) std::snprintf(value, sizeof value, "%.3f", x);
            else if (form == 2) std::snprintf(value, sizeof value, "%.8e", x * 1e-30);
            else if (form == 3) std::snprintf(value, sizeof value, "%d", static_cast<int>(x));
            else if (form == 4) std::snprintf(value, sizeof value, "%.25f", x);
            else std::snprintf(value, sizeof value, "%.1fD2", x);
            float parsed = 0.0f;
            // The expected float is whatever parse_real makes of the same text. The reader must
            // therefore match parse_real bit for bit, on every path.
            ASSERT_EQ(parse_real(value, parsed), ParseStatus::ok) << value;
            expected[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)] = parsed;
            const std::string entry = std::to_string(i + 1) + " " + std::to_string(j + 1) + " " + value;
            entries_plain += entry + "\n";
            // The led copy puts a blank before each entry and a tab and carriage return after it.
            entries_led += " " + entry + "\t\r\n";
            ++count;
        }
    }
    const std::string head = "%%MatrixMarket matrix coordinate real general\n" + std::to_string(n) + " " +
                             std::to_string(n) + " " + std::to_string(count) + "\n";
    // The file must be larger than one reader block, or the block boundaries would go untested.
    ASSERT_GT(entries_plain.size(), MatrixMarketReader::kBlockBytes);
    // Both shapes are read in chunks of 7 bytes, 4093 bytes and one block plus 5. Every chunk size
    // must give bits identical to the expected array.
    for (const std::string* entries : {&entries_plain, &entries_led})
        for (const std::size_t chunk : {std::size_t{7}, std::size_t{4093}, MatrixMarketReader::kBlockBytes + 5})
            EXPECT_EQ(bits_of(read_matrix(head + *entries, chunk)), bits_of(expected)) << "chunk " << chunk;
}

TEST(MatrixMarket, SymmetriesMirrorTheStoredTriangle) {
    // The stored (2,1) = 5 is mirrored to (1,2). This comparison uses float ==, so the sign of the
    // -0 on the diagonal is not checked here.
    EXPECT_EQ(read_matrix("%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 5\n2 2 -0\n"),
              (std::vector<float>{0.0f, 5.0f, 5.0f, -0.0f}));
    // The one entry (1,3) gets the value 1 and its mirror (3,1) gets -1. Bits are compared, so
    // every other place must be +0.
    EXPECT_EQ(bits_of(read_matrix("%%MatrixMarket matrix coordinate pattern skew-symmetric\n3 3 1\n1 3\n")),
              bits_of({0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f}));
    // The array values 1, 2 and 3 fill (2,1), (3,1) and (3,2) column by column. Their mirrors are
    // negated, and the diagonal stays zero.
    EXPECT_EQ(read_matrix("%%MatrixMarket matrix array real skew-symmetric\n3 3\n1\n2\n3\n"),
              (std::vector<float>{0.0f, -1.0f, -2.0f, 1.0f, 0.0f, -3.0f, 2.0f, 3.0f, 0.0f}));
    // A general array lists columns, so the 2 x 3 values 1 to 6 come out row by row as 1 3 5 / 2 4
    // 6.
    EXPECT_EQ(read_matrix("%%MatrixMarket matrix array real general\n2 3\n1\n2\n3\n4\n5\n6\n"),
              (std::vector<float>{1.0f, 3.0f, 5.0f, 2.0f, 4.0f, 6.0f}));
}

struct ErrorCase {
    // The case's label, shown by SCOPED_TRACE when an expectation fails.
    const char* what;
    std::string matrix;
    std::string b;  // the --rhs file; "" for row sums
    std::string line;  // the one line on standard error
};

TEST(MatrixMarket, EachErrorIsOneLineNamingTheFileTheLineAndTheItem) {
    const std::string general = "%%MatrixMarket matrix coordinate real general\n";
    const std::string two = general + "2 2 2\n";
    const std::vector<ErrorCase> cases = {
        {"banner short of a word", "%%MatrixMarket matrix coordinate real\n2 2 0\n", "",
         "system, line 1: expected the banner \"%%MatrixMarket matrix coordinate|array real|integer|pattern "
         "general|symmetric|skew-symmetric\", found \"%%MatrixMarket matrix coordinate real\" (not 5 words)"},
        {"not a matrix", "%%MatrixMarket vector coordinate real general\n2 2 0\n", "",
         "system, line 1: expected \"matrix\" after %%MatrixMarket, found \"vector\""},
        {"complex", "%%MatrixMarket matrix coordinate complex general\n", "",
         "system, line 1: complex matrices are not supported: the field must be real, integer or pattern"},
        {"hermitian", "%%MatrixMarket matrix coordinate real hermitian\n", "",
         "system, line 1: hermitian matrices are not supported: the symmetry must be general, symmetric or "
         "skew-symmetric"},
        {"unknown format", "%%MatrixMarket matrix sparse real general\n", "",
         "system, line 1: expected the format \"coordinate\" or \"array\", found \"sparse\""},
        {"pattern array", "%%MatrixMarket matrix array pattern general\n", "",
         "system, line 1: a pattern matrix has no values to list: its format must be coordinate, not array"},
        {"no size line", general + "% only a comment\n", "",
         "system, line 3: expected the size line \"rows columns entries\", found end of file"},
        {"size line short", general + "% c\n2 2\n", "",
         "system, line 3: expected the size line \"rows columns entries\" (counts of at least 0), found \"2 2\""},
        {"negative count", general + "2 2 -1\n", "",
         "system, line 2: expected the size line \"rows columns entries\" (counts of at least 0), found \"2 2 -1\""},
        {"not square", general + "2 3 0\n", "", "system, line 2: the matrix is 2 x 3: A must be square, N x N"},
        {"symmetric not square", "%%MatrixMarket matrix array real symmetric\n2 3\n", "",
         "system, line 2: a symmetric matrix must be square, and this one is 2 x 3"},
        {"order out of range", general + "2147483648 2147483648 0\n", "",
         "system, line 2: the matrix is 2147483648 x 2147483648: an order above 2147483647 is out of range"},
        {"more entries than places", "%%MatrixMarket matrix coordinate real symmetric\n2 2 4\n", "",
         "system, line 2: the size line promises 4 entries, more than the 3 places a 2 x 2 symmetric matrix has"},
        {"row index 0", two + "1 1 1\n0 2 1\n", "", "system, line 4: row index 0 is not in 1..2"},
        {"column index above N", two + "1 3 1\n", "", "system, line 3: column index 3 is not in 1..2"},
        {"index not a number", two + "1 x 1\n", "", "system, line 3: expected a column index, found \"x\""},
        {"entry short of its value", two + "1 1\n", "",
         "system, line 3: expected the entry \"row column value\" (entry 1 of 2), found \"1 1\""},
        {"unreadable value", two + "1 1 1\n2 1 1.2.3\n", "", "system, line 4: expected a real for A(2,1), found \"1.2.3\""},
        {"value out of range", two + "2 2 1e39\n", "",
         "system, line 3: expected a real for A(2,2), found \"1e39\" (out of range)"},
        {"integer field, a real", "%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 2 1.5\n", "",
         "system, line 3: expected an integer for A(1,2), found \"1.5\""},
        {"skew diagonal", "%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n2 2 1\n", "",
         "system, line 3: A(2,2) is on the diagonal, which a skew-symmetric matrix does not store (it is zero)"},
        {"entry given twice", two + "1 2 1\n% c\n1 2 3\n", "", "system, lines 3 and 5: A(1,2) is given twice"},
        {"mirror given twice", "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 1\n1 2 1\n", "",
         "system, lines 3 and 4: A(1,2) is given twice"},
        {"fewer entries", two + "1 1 1\n\n", "",
         "system, line 4: the file ends after 1 of the 2 entries the size line (line 2) promises"},
        {"more entries", two + "1 1 1\n2 2 1\n% c\n2 1 1\n", "",
         "system, line 6: an entry beyond the 2 entries the size line (line 2) promises"},
        {"array short", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n", "",
         "system, line 5: the file ends after 3 of the 4 values of the 2 x 2 array"},
        {"array long", "%%MatrixMarket matrix array real general\n1 1\n1\n2\n", "",
         "system, line 4: a value beyond the 1 value of the 1 x 1 array"},
        {"array, two values on a line", "%%MatrixMarket matrix array real general\n2 2\n1 2\n", "",
         "system, line 3: expected one value a line for A(1,1), found \"1 2\""},
        {"B short", two + "1 1 1\n2 2 1\n", "1\n",
         "b, line 2: the file ends after 1 value of B; N = 2 needs 2, one a line"},
        {"B long", two + "1 1 1\n2 2 1\n", "1\n2\n\n3\n",
         "b, line 4: more values than N = 2: the file holds B, one value a line"},
        {"B on one line", two + "1 1 1\n2 2 1\n", "1 2\n",
         "b, line 1: B(1) is followed by more values on its line: B takes one value a line"},
        {"B of the wrong shape", two + "1 1 1\n2 2 1\n", "%%MatrixMarket matrix array real general\n2 2\n",
         "b, line 2: B must be N x 1 = 2 x 1, and the file holds 2 x 2"},
        {"B given twice", two + "1 1 1\n2 2 1\n", "%%MatrixMarket matrix coordinate real general\n2 1 2\n2 1 1\n2 1 5\n",
         "b, lines 3 and 4: B(2) is given twice"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A case with no B file runs with --rhs row-sums, so only the matrix file can fail.
        const ProgramRun run = c.b.empty() ? run_with("succdisp", c.matrix, std::nullopt, {"--rhs", "row-sums"})
                                           : run_with("succdisp", c.matrix, c.b);
        // Every one of these errors ends the run with status 1.
        EXPECT_EQ(run.status, 1);
        // Errors that name the b file and report it ending early are excepted from the console
        // check below. Both conditions must hold.
        const bool early_end = c.line.find("the file ends after") != std::string::npos && c.line[0] == 'b';
        EXPECT_EQ(run.diagnostics, c.line + "\n");
        if (!early_end) {
            // For every other case, the same single line reaches the console too, even though -q
            // is given.
            EXPECT_EQ(run.console, c.line + "\n");
        }
        // A failed read must leave no report behind.
        EXPECT_EQ(report_left(run, "report"), "");
    }
}

TEST(MatrixMarket, TheMatrixNeedsRhsAndOnlyItTakesIt) {
    const std::string matrix = "%%MatrixMarket matrix coordinate real general\n1 1 1\n1 1 2\n";
    const ProgramRun without = run_with("simdisp", matrix, std::nullopt);
    // Without --rhs the matrix has no B. That is a usage error, status 2, and nothing reaches the
    // console.
    EXPECT_EQ(without.status, 2);
    EXPECT_EQ(without.diagnostics, "simdisp: system holds a Matrix Market matrix, which comes without B: give B with "
                                   "--rhs FILE or --rhs row-sums\n");
    EXPECT_EQ(without.console, "");
    // "1\n2\n1\n" is a dense file of order 1 holding its own B, so adding --rhs is refused.
    const ProgramRun dense = run_with("simdisp", "1\n2\n1\n", "1\n");
    EXPECT_EQ(dense.status, 2);
    EXPECT_EQ(dense.diagnostics, "simdisp: --rhs: system is a dense data file, which holds its own B; --rhs gives B "
                                 "to a Matrix Market matrix only\n");
    EXPECT_EQ(report_left(dense, "report"), "");
    // "-" and the empty name are both refused as a B file name.
    for (const char* refused : {"-", ""}) {
        const ProgramRun run = run_with("simdisp", matrix, std::nullopt, {"--rhs", refused});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines_of(run.diagnostics)[0],
                  "simdisp: --rhs: expected a file name (not -) or row-sums, found \"" + std::string(refused) + "\"");
    }
    // A file named row-sums is given with its folder.
    const ProgramRun named = run_in_memory(simdisp_settings, {{"system", matrix}, {"data/row-sums", "5\n"}}, "", {},
                                           {"-q", "--tol", "0", "--maxit", "1", "--criterion", "1", "-i", "system",
                                            "--rhs", "data/row-sums", "-o", "report"});
    EXPECT_NE(report_left(named, "report").find("     5.000"), std::string::npos) << named.diagnostics;
    // A missing B file is a failure, status 1, not a usage error.
    const ProgramRun missing = run_with("simdisp", matrix, std::nullopt, {"--rhs", "nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.diagnostics, "nothing: cannot open: No such file or directory\n");
    // Naming the output file as the B file is refused with status 2.
    const ProgramRun overwriting = run_with("simdisp", matrix, std::nullopt, {"--rhs", "report"});
    EXPECT_EQ(overwriting.status, 2);
}

TEST(MatrixMarket, AnEntryGivenTwiceOnStandardInputNamesTheLaterLine) {
    // The matrix arrives on standard input, and B comes from the in-memory file "b".
    MemoryRun run({{"b", "1\n1\n"}}, "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n1 1 2\n");
    const ExitStatus status = run_solver_command(
        succdisp_settings, {"-i", "-", "--tol", "1", "--maxit", "1", "--criterion", "1", "--rhs", "b"}, run.env);
    EXPECT_EQ(status, ExitStatus::failed);
    // On standard input the message names only the later line, unlike the file case, which gives
    // both line numbers.
    EXPECT_EQ(run.diagnostics, "standard input, line 4: A(1,1) is given twice: here and on an earlier line\n");
}

TEST(MatrixMarket, ASizeBeyondMemoryIsRefusedBeforeAnythingIsObtained) {
    MemoryRunOptions options;
    // Capacity is 1 GiB. A 100000 x 100000 float matrix would need 4e10 bytes, far beyond it.
    options.memory_capacity = std::uint64_t{1} << 30;
    MemoryRun run({{"system", "%%MatrixMarket matrix coordinate real general\n100000 100000 0\n"}}, "", options);
    const ExitStatus status =
        run_solver_command(succdisp_settings, {"-q", "-i", "system", "--rhs", "row-sums", "--tol", "1", "--maxit", "1",
                                               "--criterion", "1"},
                           run.env);
    EXPECT_EQ(status, ExitStatus::failed);
    EXPECT_EQ(run.console, "Cannot allocate memory.\n");
    // No memory request was made at all, so the size was refused before anything was obtained.
    EXPECT_EQ(run.memory.requests(), 0);
    EXPECT_NE(run.diagnostics.find("the marks of its entries"), std::string::npos) << run.diagnostics;
}

// Hands out the banner, then `pattern` over and over, without end.
class EndlessSource final : public ByteSource {
public:
    explicit EndlessSource(std::string pattern) : pattern_(std::move(pattern)) {}
    // The first read gives only the banner. Every later read fills the buffer with whole copies of
    // the pattern.
    long read(char* buf, std::size_t capacity) override {
        ++reads;
        if (!banner_given_) {
            banner_given_ = true;
            const std::string banner = "%%MatrixMarket matrix coordinate real general\n";
            std::memcpy(buf, banner.data(), banner.size());
            return static_cast<long>(banner.size());
        }
        // The largest multiple of the pattern's length that fits the buffer. For a capacity of
        // 4096 and a 10-byte pattern, that is 4090.
        const std::size_t n = capacity - capacity % pattern_.size();
        for (std::size_t k = 0; k < n; k += pattern_.size()) std::memcpy(buf + k, pattern_.data(), pattern_.size());
        return static_cast<long>(n);
    }
    // Counts the calls, so the test can bound how many reads the reader made.
    long reads = 0;

private:
    std::string pattern_;
    bool banner_given_ = false;
};

TEST(MatrixMarket, ReadsStayBoundedOnASourceWithoutEnd) {
    const std::pair<std::string, std::string> tails[] = {
        {"% a comment line" + std::string(83, '.') + "\n", "more than 64 MiB of blank and comment lines in a row (no entry)"},
        {"1234567890", "more than 64 MiB on one line (line too long)"},
    };
    for (const auto& [pattern, message] : tails) {
        EndlessSource source(pattern);
        MatrixMarketReader reader(source, "endless", "A");
        try {
            reader.read_header();
            // Reaching this line means read_header returned, which an endless source must not
            // allow.
            ADD_FAILURE() << "read without end";
        } catch (const RunStop& stop) {
            EXPECT_NE(stop.message.find(message), std::string::npos) << stop.message;
        }
        // Under 100 reads to pass 64 MiB means each read must ask for well over half a megabyte.
        EXPECT_LT(source.reads, 100);
    }
}

TEST(MatrixMarket, ItplotTakesTheSameOptions) {
    // The first system of the table, with its mixed value spellings.
    const TextSystem& s = systems()[0];
    std::string pictures[2];
    for (int k = 0; k < 2; ++k) {
        // Run 0 plots the dense file. Run 1 plots the coordinate file with B given by --rhs.
        MemoryRun run({{"system", k == 0 ? dense_file(s) : coordinate_file(s)}, {"b", plain_b(s)}});
        std::vector<std::string> args{"system", "-o", "picture.svg"};
        if (k == 1) args.insert(args.end(), {"--rhs", "b"});
        EXPECT_EQ(run_plot_command(args, run.env), ExitStatus::completed) << run.diagnostics;
        pictures[k] = run.fs.files["picture.svg"];
    }
    EXPECT_FALSE(pictures[0].empty());
    // Both inputs must draw byte-identical pictures, and the first must not be empty.
    EXPECT_EQ(pictures[1], pictures[0]);
    MemoryRun without({{"system", coordinate_file(s)}});
    // Without --rhs, itplot refuses a coordinate matrix with the same message the solvers give.
    EXPECT_EQ(run_plot_command({"system"}, without.env), ExitStatus::usage_error);
    EXPECT_EQ(without.diagnostics, "itplot: system holds a Matrix Market matrix, which comes without B: give B with "
                                   "--rhs FILE or --rhs row-sums\n");
}

}  // namespace
}  // namespace matrix_market_test
}  // namespace itersolve::testing
