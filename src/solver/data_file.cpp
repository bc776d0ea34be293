#include "solver/data_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "methods/sweep_workers.hpp"
#include "run/run_stop.hpp"
#include "solver/matrix_market.hpp"

namespace itersolve {
namespace {

// "<file>, line <line>: 2 values after A(1,2) were not read; does N match
// the data?"; with `or_more`, the count is where the looking stopped.
std::string unread_warning_text(const RecordReader& data, long line, long count, bool or_more, const char* thing,
                                const std::string& after) {
    const bool one = count == 1 && !or_more;
    return data.source_name() + ", line " + std::to_string(line) + ": " + std::to_string(count) +
           (or_more ? " or more " : " ") + thing + (one ? "" : "s") + " after " + after + (one ? " was" : " were") +
           " not read; does N match the data?";
}

// Rows of A from the first on, shared among threads while the file has the
// plain shape: each row one line of its own, holding exactly N values.  Each
// round has the threads take the next lines of the file in order, one row
// from each, and passes over the rows up to the first line that is not such
// a row.  Returns the first row left to the reader's own way: that line (a
// row that goes on in the next record, one followed by values the read
// leaves behind, an empty line, a value the reader refuses, a line longer
// than a round) is read there exactly as if no round had come before, so the
// values, the warning and the first diagnostic are the same.
//
// A thread that takes a line finds where it ends and makes the next line's
// start known at once, before it takes the line's values, so the search for
// line ends is shared among the threads and overlaps their conversions
// instead of running on one thread before them.
std::int64_t read_plain_rows(RecordReader& data, std::int64_t n, float* A,
                             const std::function<void(std::int64_t rows_read)>& row_read, const RowReading& how) {
    std::optional<SweepWorkers> workers;
    std::vector<std::size_t> line_starts;
    std::int64_t row = 0;
    while (row < n) {
        bool source_ended = false;
        const std::string_view text = data.lines_ahead(how.round_bytes, source_ended);
        if (text.empty()) break;
        // At most this many lines are taken: the rows left, and no more
        // lines than the round has bytes.
        const std::int64_t most = std::min<std::int64_t>(n - row, static_cast<std::int64_t>(text.size()));
        line_starts.assign(static_cast<std::size_t>(most) + 1, 0);
        if (!workers) workers.emplace(how.max_threads);
        std::atomic<std::int64_t> next_line{0};
        // line_starts[0, known) are set; `lines` drops to the count of whole
        // lines when the round's text ends before `most` of them.
        std::atomic<std::int64_t> known{1};
        std::atomic<std::int64_t> lines{most};
        std::atomic<std::int64_t> first_irregular{most};
        const bool wide_instructions = data.uses_wide_instructions();
        workers->run([&] {
            for (;;) {
                const std::int64_t k = next_line.fetch_add(1, std::memory_order_relaxed);
                // Line k's start is made known by the thread that took line
                // k - 1, unless the lines end first or it stops at an
                // irregular line before k.
                const auto waiting = [&] {
                    return known.load(std::memory_order_acquire) <= k && k < lines.load(std::memory_order_acquire) &&
                           k <= first_irregular.load(std::memory_order_relaxed);
                };
                for (int spin = 0; waiting(); ++spin) {
                    if (spin < 64) pause_briefly();
                    else std::this_thread::yield();
                }
                if (k >= lines.load(std::memory_order_acquire) || k > first_irregular.load(std::memory_order_relaxed))
                    return;
                const auto line = static_cast<std::size_t>(k);
                const std::size_t start = line_starts[line];
                const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
                if (nl == nullptr) {
                    lines.store(k, std::memory_order_release);  // the round's text ends within line k
                    return;
                }
                line_starts[line + 1] = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
                known.store(k + 2, std::memory_order_release);
                if (!take_reals_of_line(text.data() + start, static_cast<const char*>(nl), A + (row + k) * n, n,
                                        wide_instructions)) {
                    std::int64_t seen = first_irregular.load(std::memory_order_relaxed);
                    while (k < seen && !first_irregular.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
                    }
                    return;
                }
            }
        });
        const std::int64_t whole = lines.load(std::memory_order_relaxed);
        if (whole == 0) break;
        const std::int64_t taken = std::min(first_irregular.load(std::memory_order_relaxed), whole);
        data.pass_lines(line_starts[static_cast<std::size_t>(taken)], static_cast<long>(taken),
                        {"A", row + taken, n});
        row += taken;
        if (taken > 0 && row_read) row_read(row);
        if (taken < whole || source_ended) break;
    }
    return row;
}

}  // namespace

std::int64_t read_order(RecordReader& data) {
    const std::int32_t order = data.next_integer({"N"});
    if (order < 0) data.refuse_last_value({"N"}, "an integer of at least 0", "");
    data.end_record();
    return order;
}

namespace {

// What the reading of A and B saw of the file's layout, for the diagnosis of
// a file that ends before the last value of B.
struct LayoutSeen {
    std::int64_t rows_one_value_over = 0;  // rows of A whose line held exactly one value more
    std::int64_t short_row = 0;            // the first row of A that took values from a later line and left
    long short_row_line = 0;               // some there (1-based, with the line it starts on); 0: none
    long short_row_next_line = 0;
    RecordReader::UnreadValues after_first_b;  // what B(1)'s record held after it
};

// The line on standard error for a data file that ended while `awaited` was
// expected: what its layout suggests went wrong, or else the question
// whether N matches the data.
std::string early_end_diagnosis(const RecordReader& data, std::int64_t n, const LayoutSeen& seen,
                                const std::optional<std::string>& unread_warning, const ItemName& awaited) {
    const std::string& file = data.source_name();
    const std::string order = std::to_string(n);
    const bool awaiting_b = *awaited.name == 'B';
    if (awaiting_b && awaited.i == 1 && seen.rows_one_value_over == n)
        return file + ": every row of A holds N + 1 = " + std::to_string(n + 1) +
               " values and the file ends before B: B appended to each row? B goes on lines of its own, one value "
               "a line, after the rows of A";
    if (seen.short_row > 0)
        return file + ", line " + std::to_string(seen.short_row_line) + ": row " + std::to_string(seen.short_row) +
               " of A holds fewer than N = " + order + " values, so its read went on to line " +
               std::to_string(seen.short_row_next_line) +
               " and the file ends early: is a value missing, or does N not match the data?";
    if (awaiting_b && awaited.i >= 2 && seen.after_first_b.count > 0)
        return file + ", line " + std::to_string(seen.after_first_b.line) + ": B(1) is followed by " +
               std::to_string(seen.after_first_b.count) + " more value" + (seen.after_first_b.count == 1 ? "" : "s") +
               " on its line and the file ends before " + awaited.text() +
               ": B written on one line? Each value of B goes on a line of its own";
    if (unread_warning) return *unread_warning + " The file ends before " + awaited.text() + ".";
    return file + ": the file ends before " + awaited.text() + "; N = " + order + " needs " + order + " rows of " +
           order + " values for A, then " + order + " values of B: does N match the data?";
}

}  // namespace

std::optional<std::string> read_system(RecordReader& data, std::int64_t n, float* A, float* B,
                                       const std::function<void(std::int64_t rows_read)>& row_read,
                                       const RowReading& how) {
    const std::int64_t shared =
        how.max_threads > 1 && n >= how.min_order ? read_plain_rows(data, n, A, row_read, how) : 0;
    std::optional<std::string> unread_warning;
    LayoutSeen seen;
    bool rows_on_one_line = true;  // so far, each row of A was on a line of its own
    try {
        for (std::int64_t i = shared; i < n; ++i) {
            // The row's first value alone, so that the line the row starts on is known.
            A[i * n] = data.next_real({"A", i + 1, 1});
            const long first_line = data.last_value_line();
            data.next_reals(A + i * n + 1, n - 1, {"A", i + 1, 2});
            const long last_line = data.last_value_line();
            data.end_record();
            const RecordReader::UnreadValues unread = data.unread_by_last_end_record();
            if (unread.count == 1 && last_line == first_line) ++seen.rows_one_value_over;
            // A row that goes on to the next line is short when it leaves
            // values there, or when the rows before it each had a line.
            if (last_line > first_line && seen.short_row == 0 && (unread.count > 0 || (rows_on_one_line && i > 0)))
                seen = {seen.rows_one_value_over, i + 1, first_line, last_line, {}};
            rows_on_one_line = rows_on_one_line && last_line == first_line;
            if (unread.count > 0 && !unread_warning)
                unread_warning = unread_warning_text(data, unread.line, unread.count, false, "value",
                                                     ItemName{"A", i + 1, n}.text());
            if (row_read) row_read(i + 1);
        }
        for (std::int64_t i = 0; i < n; ++i) {
            B[i] = read_real_record(data, {"B", i + 1});
            if (i == 0) seen.after_first_b = data.unread_by_last_end_record();
        }
    } catch (RunStop& stop) {
        if (data.ran_out() && stop.reason.empty())
            stop.reason = early_end_diagnosis(data, n, seen, unread_warning, data.last_item());
        throw;
    }
    if (!unread_warning) {
        const RecordReader::ValuesAhead ahead = data.look_ahead_for_values(kLookAheadBytes);
        if (ahead.lines > 0)
            unread_warning = unread_warning_text(data, ahead.first_line, ahead.lines, !ahead.complete, "line",
                                                 n > 0 ? "the last value of B" : "N");
    }
    return unread_warning;
}

DataFileSource::DataFileSource(ByteSource& source, const std::function<void()>& before_wait) : source_(source) {
    // Enough for the banner's first word and the byte after it, unless the
    // first byte already says there is no banner: a short data file from a
    // pipe that stays open is not waited on for bytes it will never send.
    const std::size_t wanted = kBannerWord.size() + 1;
    while (ahead_.size() < wanted && (ahead_.empty() || ahead_[0] == kBannerWord[0])) {
        if (before_wait) before_wait();
        const std::size_t start = ahead_.size();
        ahead_.resize(start + RecordReader::kReadBytes);
        const long n = source_.read(ahead_.data() + start, RecordReader::kReadBytes);
        ahead_.resize(start + static_cast<std::size_t>(std::max(n, 0L)));
        if (n <= 0) {
            ended_ = n;
            break;
        }
        piece_ends_.push_back(ahead_.size());
    }
    matrix_market_ = opens_with_matrix_market_banner(ahead_);
}

long DataFileSource::read(char* buf, std::size_t capacity) {
    if (given_ < ahead_.size()) {
        const std::size_t piece_end = *std::upper_bound(piece_ends_.begin(), piece_ends_.end(), given_);
        const std::size_t n = std::min(capacity, piece_end - given_);
        std::memcpy(buf, ahead_.data() + given_, n);
        given_ += n;
        return static_cast<long>(n);
    }
    return ended_ <= 0 ? ended_ : source_.read(buf, capacity);
}

void check_right_hand_side_choice(bool matrix_market, const RightHandSide& rhs, const std::string& data_name,
                                  const std::string& prefix) {
    if (matrix_market && !rhs.given)
        stop_run(prefix + data_name +
                     " holds a Matrix Market matrix, which comes without B: give B with --rhs FILE or --rhs row-sums",
                 ExitStatus::usage_error, StopChannel::diagnostics_only);
    if (!matrix_market && rhs.given)
        stop_run(prefix + "--rhs: " + data_name +
                     " is a dense data file, which holds its own B; --rhs gives B to a Matrix Market matrix only",
                 ExitStatus::usage_error, StopChannel::diagnostics_only);
}

void set_row_sums(const float* A, std::int64_t n, float* B) {
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < n; ++j) sum += static_cast<double>(A[i * n + j]);
        B[i] = static_cast<float>(sum);
    }
}

namespace {

// A vector from a plain file: N values, one a line (blank lines are passed
// over), named `vector_name` in messages.
void read_plain_vector(ByteSource& source, const std::string& name, const char* vector_name, std::int64_t n,
                       float* out, const std::function<void()>& before_wait) {
    const std::string v = vector_name;
    RecordReader values(source, name, "end of file", before_wait);
    std::int64_t i = 0;
    try {
        for (; i < n; ++i) {
            out[i] = read_real_record(values, {vector_name, i + 1});
            if (values.unread_by_last_end_record().count > 0)
                stop_run(name + ", line " + std::to_string(values.unread_by_last_end_record().line) + ": " + v + "(" +
                         std::to_string(i + 1) + ") is followed by more values on its line: " + v +
                         " takes one value a line");
        }
    } catch (RunStop& stop) {
        if (values.ran_out() && stop.reason.empty())
            stop.reason = name + ", line " + std::to_string(values.last_value_line()) + ": the file ends after " +
                          std::to_string(i) + (i == 1 ? " value" : " values") + " of " + v + "; N = " +
                          std::to_string(n) + " needs " + std::to_string(n) + ", one a line";
        throw;
    }
    const RecordReader::ValuesAhead ahead = values.look_ahead_for_values(kLookAheadBytes);
    if (ahead.lines > 0)
        stop_run(name + ", line " + std::to_string(ahead.first_line) + ": more values than N = " + std::to_string(n) +
                 ": the file holds " + v + ", one value a line");
}

void read_right_hand_side(const MatrixMarketInput& input, std::int64_t n, float* B) {
    read_vector_file({input.files, input.memory, input.before_wait}, input.rhs.file_name, "B", n, B);
}

}  // namespace

void read_vector_file(const VectorFileAccess& access, const std::string& name, const char* vector_name, std::int64_t n,
                      float* out) {
    std::string failure;
    const std::unique_ptr<ByteSource> file = access.files.open_read(name, failure);
    if (!file) stop_run_because("Error reading input file.", name + ": cannot open: " + failure);
    DataFileSource source(*file, access.before_wait);
    if (!source.holds_matrix_market()) {
        read_plain_vector(source, name, vector_name, n, out, access.before_wait);
        return;
    }
    MatrixMarketReader reader(source, name, vector_name, access.before_wait);
    const MatrixMarketHeader& header = reader.read_header();
    if (header.rows != n || header.columns != 1)
        reader.fail(header.size_line, std::string(vector_name) + " must be N x 1 = " + std::to_string(n) +
                                          " x 1, and the file holds " + std::to_string(header.rows) + " x " +
                                          std::to_string(header.columns));
    read_matrix_market_values(reader, out, access.memory, [&access, &name] {
        std::string ignored;
        return access.files.open_read(name, ignored);
    });
}

std::int64_t read_matrix_market_system(const MatrixMarketInput& input, RealArray& A, RealArray& B) {
    MatrixMarketReader reader(input.source, input.name, "A", input.before_wait);
    const MatrixMarketHeader& header = reader.read_header();
    if (header.rows != header.columns)
        reader.fail(header.size_line, "the matrix is " + std::to_string(header.rows) + " x " +
                                          std::to_string(header.columns) + ": A must be square, N x N");
    const std::int64_t n = header.rows;
    const std::uint64_t held = saturating_sum(array_bytes(n, n), array_bytes(n, 1));
    const std::uint64_t peak = std::max(input.peak_bytes(n), saturating_sum(held, given_marks_bytes(header)));
    const bool obtained = input.memory.can_hold(peak) && allocate_with_status(input.memory, B, n, 1) &&
                          allocate_with_status(input.memory, A, n, n);
    if (!obtained)
        stop_run_because("Cannot allocate memory.",
                         memory_shortage_reason(input.memory, peak,
                                                "B, A, the marks of its entries and the work arrays of N = " +
                                                    std::to_string(n)));
    std::function<std::unique_ptr<ByteSource>()> reopen;
    if (input.reopenable)
        reopen = [&input] {
            std::string ignored;
            return input.files.open_read(input.name, ignored);
        };
    read_matrix_market_values(reader, A.data(), input.memory, reopen);
    if (input.rhs.row_sums) set_row_sums(A.data(), n, B.data());
    else read_right_hand_side(input, n, B.data());
    return n;
}

}  // namespace itersolve
