#include "screening/proportional_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace itersolve {
namespace {

// A single-precision value's magnitude as an integer that orders like the
// magnitude itself; a NaN counts as 0, so it never becomes the largest.
std::int32_t magnitude_bits(float x) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(x) & 0x7fffffff;
    return bits > 0x7f800000 ? 0 : bits;
}

// Step 2: the first element of largest magnitude, with its sign.  Step 1 has
// passed, so the row holds a non-zero element and the scale is never zero.
// The largest magnitude is found first (integer maxima, which the compiler
// takes several at a time), then its first occurrence gives the sign.
float row_scale(const float* row, std::size_t n) {
    std::int32_t largest = 0;
    for (std::size_t j = 0; j < n; ++j) largest = std::max(largest, magnitude_bits(row[j]));
    if (largest == 0) return 0.0f;
    constexpr std::size_t kChunk = 16;
    std::size_t j = 0;
    for (; j + kChunk <= n; j += kChunk) {
        int found = 0;
        for (std::size_t k = 0; k < kChunk; ++k) found |= magnitude_bits(row[j + k]) == largest;
        if (found) break;
    }
    for (; j < n; ++j)
        if (magnitude_bits(row[j]) == largest) return row[j];
    return 0.0f;
}

// Step 3's test: two scaled values agree unless their single-precision
// difference is at least the threshold in magnitude (a difference that is
// not a number agrees).
constexpr float kAgreementThreshold = 1.0e-6f;
bool disagree(float a, float b) { return std::fabs(a - b) >= kAgreementThreshold; }

// Step 3: is there a pair of rows whose scaled rows agree in every column?
// The search answers that without taking the pairs one by one; only once it
// has found one does a second search collect every agreeing pair, to name
// the first and count the rest.  The rows are sorted into groups that can still hold an
// agreeing pair, column by column: in each column a group's rows are ordered
// by their scaled value and the group is cut wherever two neighbours
// disagree.  Rounding is monotonic, so two rows on either side of such a cut
// differ at least by the cut's difference and disagree too; rows that agree
// in a column always stay together.  A row left alone drops out.  Scaled
// values lie in [-1, 1] (each row is divided by its element of largest
// magnitude) or are not a number (a NaN element, or an infinite one divided
// by an infinite scale); a value that is not a finite number agrees with
// whatever it is compared with, so such a row is compared directly with
// every other row of its group, in every column, and then leaves the group.
//
// Agreement is not transitive: a group whose values in a column are a chain
// of close neighbours may hold rows that disagree there.  A group remembers
// whether that ever happened ("loose"); a group that survives every column
// without it holds agreeing pairs only, a loose one has its pairs compared
// directly.
//
// Columns are taken in blocks of kBlockWidth, each group's rows read once
// per block (two or three cache lines a row).  A group's rows that are equal
// to a reference row of the group in every column of the block go through
// the block as one bundle, whose value stands for all of them: in banded,
// constant off-diagonal and Toeplitz matrices that is nearly every row, so
// only a few rows per block are ordered, and a group whose values form an
// unbroken chain is not ordered at all.  Each column thus costs about one
// quotient per row still grouped, and the search about N^2 on such matrices
// instead of the N^3/6 comparisons of pairs that agree up to their first
// disagreeing column min(i, j).  Every quotient is the same
// single-precision quotient the full scaling would store, and every
// difference the same single-precision difference, so the finding is
// exactly that of comparing every column of every pair.
class ProportionalRowSearch {
public:
    // `interrupt` is looked at before each block of columns: on matrices whose
    // rows agree in many columns the search is the one long part of the
    // screening.
    ProportionalRowSearch(const float* A, std::size_t n, InterruptRequest interrupt)
        : A_(A), n_(n), interrupt_(interrupt), scale_(n) {
        for (std::size_t i = 0; i < n; ++i) scale_[i] = row_scale(A + i * n, n);
    }

    // Every agreeing pair instead of the first found: the first pair in the
    // order of rows and how many rows agree with another.  Called only after
    // some_pair_agrees() found one, so a matrix that passes never pays for it.
    AgreeingRows first_and_count() {
        collect_ = true;
        first_ = {n_, n_};
        agreeing_.assign(n_, 0);
        some_pair_agrees();
        AgreeingRows result;
        result.found = first_.first < n_;
        result.i = first_.first;
        result.j = first_.second;
        const auto rows = static_cast<std::size_t>(std::count(agreeing_.begin(), agreeing_.end(), 1));
        result.more_rows = result.found ? rows - 2 : 0;
        return result;
    }

    bool some_pair_agrees() {
        rows_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) rows_[i] = i;
        groups_.assign(1, Group{0, n_, false});
        for (std::size_t c0 = 0; c0 < n_ && !groups_.empty(); c0 += kBlockWidth) {
            interrupt_.stop_if_requested();
            const std::size_t width = std::min(kBlockWidth, n_ - c0);
            next_rows_.clear();
            next_groups_.clear();
            for (const Group& group : groups_)
                if (screen_block(group, c0, width)) return true;
            std::swap(rows_, next_rows_);
            std::swap(groups_, next_groups_);
        }
        for (const Group& group : groups_)
            if (group.loose ? loose_group_has_agreeing_pair(group) : every_pair_agrees(group)) return true;
        return false;
    }

private:
    static constexpr std::size_t kBlockWidth = 32;
    // A group this small has its pairs compared directly: fewer operations
    // than ordering its rows column by column.
    static constexpr std::size_t kCompareDirectly = 3;
    static constexpr std::size_t kNoBundle = static_cast<std::size_t>(-1);
    // How many rows of a group are tried as the block's reference (one with
    // a value in the block that is not a finite number cannot be one).
    static constexpr std::size_t kReferenceTries = 8;
    static constexpr std::size_t kPrefetchAhead = 16;

    struct Group {  // rows_[begin, end)
        std::size_t begin, end;
        bool loose;
    };
    // What is left of a group as the columns of a block cut it:
    // item_order_[begin, end), holding `rows` rows.
    struct Subgroup {
        std::size_t begin, end, rows;
        bool loose;
    };

    // Rows i and j agree in every column: true when the search can stop
    // there, false when it collects every pair and goes on.
    bool agreeing_pair(std::size_t i, std::size_t j) {
        if (!collect_) return true;
        if (j < i) std::swap(i, j);
        first_ = std::min(first_, std::pair{i, j});
        agreeing_[i] = agreeing_[j] = 1;
        return false;
    }

    // A group that came through every column without a loose cut: all its
    // pairs agree.
    bool every_pair_agrees(const Group& group) {
        if (!collect_) return true;
        // The group's two lowest rows are its first pair.
        std::size_t i = std::min(rows_[group.begin], rows_[group.begin + 1]);
        std::size_t j = std::max(rows_[group.begin], rows_[group.begin + 1]);
        for (std::size_t k = group.begin + 2; k < group.end; ++k) {
            const std::size_t row = rows_[k];
            if (row < i) {
                j = i;
                i = row;
            } else if (row < j) {
                j = row;
            }
        }
        agreeing_pair(i, j);
        for (std::size_t k = group.begin; k < group.end; ++k) agreeing_[rows_[k]] = 1;
        return false;
    }

    // Columns [c0, c1) of rows i and j, sixteen at a time.
    bool agree_in(std::size_t i, std::size_t j, std::size_t c0, std::size_t c1) const {
        const float* a = A_ + i * n_;
        const float* b = A_ + j * n_;
        const float si = scale_[i], sj = scale_[j];
        std::size_t l = c0;
        for (; l + 16 <= c1; l += 16) {
            int disagreeing = 0;
            for (std::size_t k = 0; k < 16; ++k) disagreeing |= disagree(a[l + k] / si, b[l + k] / sj);
            if (disagreeing) return false;
        }
        for (; l < c1; ++l)
            if (disagree(a[l] / si, b[l] / sj)) return false;
        return true;
    }

    // Every column, from `from` on first: two rows of one group mostly
    // agree in the columns before it.
    bool rows_agree(std::size_t i, std::size_t j, std::size_t from) const {
        return agree_in(i, j, from, n_) && agree_in(i, j, 0, from);
    }

    // Columns [c0, c0 + width) of row `row`, scaled, into `out`.
    void scale_columns(std::size_t row, std::size_t c0, std::size_t width, float* out) const {
        const float* a = A_ + row * n_ + c0;
        const float s = scale_[row];
        for (std::size_t k = 0; k < width; ++k) out[k] = a[k] / s;
    }

    // The pairs of a group that came through every column, some of whose
    // rows may disagree.  Most such pairs part in their first columns, which
    // are scaled once per row for all of them.
    bool loose_group_has_agreeing_pair(const Group& group) {
        const std::size_t count = group.end - group.begin, width = std::min(kBlockWidth, n_);
        item_values_.resize(count * kBlockWidth);
        for (std::size_t a = 0; a < count; ++a)
            scale_columns(rows_[group.begin + a], 0, width, item_values_.data() + a * kBlockWidth);
        for (std::size_t a = 0; a < count; ++a) {
            const float* va = item_values_.data() + a * kBlockWidth;
            for (std::size_t b = a + 1; b < count; ++b) {
                const float* vb = item_values_.data() + b * kBlockWidth;
                int disagreeing = 0;
                for (std::size_t k = 0; k < width; ++k) disagreeing |= disagree(va[k], vb[k]);
                if (!disagreeing && agree_in(rows_[group.begin + a], rows_[group.begin + b], width, n_) &&
                    agreeing_pair(rows_[group.begin + a], rows_[group.begin + b]))
                    return true;
            }
        }
        return false;
    }

    std::size_t rows_of(std::size_t item) const { return item == bundle_item_ ? bundle_rows_.size() : 1; }

    // Whether `row` agrees in every column with a row of items [first, last)
    // (collecting: every such pair, then false).
    bool agrees_with_items(std::size_t row, const std::size_t* first, const std::size_t* last, std::size_t from) {
        for (const std::size_t* p = first; p != last; ++p) {
            if (*p == bundle_item_) {
                for (std::size_t other : bundle_rows_)
                    if (rows_agree(row, other, from) && agreeing_pair(row, other)) return true;
            } else if (rows_agree(row, item_row_[*p], from) && agreeing_pair(row, item_row_[*p])) {
                return true;
            }
        }
        return false;
    }

    // Takes one group through columns [c0, c0 + width), appending what is
    // left of it to next_rows_ and next_groups_.  True when a pair agrees.
    bool screen_block(const Group& group, std::size_t c0, std::size_t width) {
        const std::size_t* rows = rows_.data() + group.begin;
        const std::size_t count = group.end - group.begin;
        if (count <= kCompareDirectly) {
            for (std::size_t a = 0; a < count; ++a)
                for (std::size_t b = a + 1; b < count; ++b)
                    if (rows_agree(rows[a], rows[b], c0) && agreeing_pair(rows[a], rows[b])) return true;
            return false;
        }
        // The block's quotients, kBlockWidth per item; the bundle, if any, is
        // item 0, with the reference row's quotients.
        item_values_.resize(count * kBlockWidth);
        item_row_.resize(count);
        std::size_t reference = count;
        for (std::size_t t = 0; t < std::min(count, kReferenceTries) && reference == count; ++t) {
            const std::size_t candidate = (count / 2 + t) % count;
            scale_columns(rows[candidate], c0, width, item_values_.data());
            bool finite = true;
            for (std::size_t k = 0; k < width; ++k) finite &= std::isfinite(item_values_[k]);
            if (finite) reference = candidate;
        }
        std::size_t items = 0;
        bundle_rows_.clear();
        bundle_item_ = kNoBundle;
        if (reference < count) {
            bundle_item_ = 0;
            item_row_[0] = rows[reference];
            bundle_rows_.push_back(rows[reference]);
            items = 1;
        }
        const float* reference_values = item_values_.data();
        for (std::size_t m = 0; m < count; ++m) {
            // Rows lie a whole row apart, too far for the processor to
            // foresee: the next rows' columns are asked for ahead.
            if (m + kPrefetchAhead < count) {
                const float* ahead = A_ + rows[m + kPrefetchAhead] * n_ + c0;
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + width - 1);
            }
            if (m == reference) continue;
            float* values = item_values_.data() + items * kBlockWidth;
            scale_columns(rows[m], c0, width, values);
            if (bundle_item_ == 0) {
                int equal = 1;
                for (std::size_t k = 0; k < width; ++k) equal &= values[k] == reference_values[k];
                if (equal) {
                    bundle_rows_.push_back(rows[m]);
                    continue;
                }
            }
            item_row_[items++] = rows[m];
        }
        item_order_.resize(items);
        for (std::size_t k = 0; k < items; ++k) item_order_[k] = k;
        subgroups_.assign(1, Subgroup{0, items, count, group.loose});
        for (std::size_t c = 0; c < width && !subgroups_.empty(); ++c) {
            next_subgroups_.clear();
            for (const Subgroup& subgroup : subgroups_)
                if (split_subgroup(subgroup, c, c0, next_subgroups_)) return true;
            std::swap(subgroups_, next_subgroups_);
        }
        for (const Subgroup& subgroup : subgroups_) {
            const std::size_t begin = next_rows_.size();
            for (std::size_t k = subgroup.begin; k < subgroup.end; ++k) {
                const std::size_t item = item_order_[k];
                if (item == bundle_item_) next_rows_.insert(next_rows_.end(), bundle_rows_.begin(), bundle_rows_.end());
                else next_rows_.push_back(item_row_[item]);
            }
            next_groups_.push_back(Group{begin, next_rows_.size(), subgroup.loose});
        }
        return false;
    }

    // Whether the values of items [first, last) in column c leave no gap a
    // neighbour could disagree across, found without ordering them: the
    // stretch from the lowest to the highest value is cut into slots of a
    // quarter of the threshold, and when every slot holds a value, sorted
    // neighbours lie less than two slots apart (the slot of a value never
    // decreases as the value grows), far below the threshold even after
    // rounding.  Groups of nearly equal rows whose values form such a chain
    // in every column then cost no ordering.  Only tried when there are no
    // more slots than values.  A wrong "yes" could only keep rows together
    // that a cut would part, and the subgroup is marked loose either way.
    bool is_unbroken_chain(const std::size_t* first, const std::size_t* last, std::size_t c, float lowest,
                           float highest) {
        const double slot = static_cast<double>(kAgreementThreshold) / 4.0;
        const double span = (static_cast<double>(highest) - static_cast<double>(lowest)) / slot;
        const std::size_t values = static_cast<std::size_t>(last - first);
        if (!(span < static_cast<double>(values))) return false;
        const std::size_t slots = static_cast<std::size_t>(span) + 1;
        slot_filled_.assign(slots, 0);
        for (const std::size_t* p = first; p != last; ++p) {
            const double offset = static_cast<double>(item_values_[*p * kBlockWidth + c]) - static_cast<double>(lowest);
            slot_filled_[std::min(slots - 1, static_cast<std::size_t>(offset / slot))] = 1;
        }
        return std::find(slot_filled_.begin(), slot_filled_.end(), 0) == slot_filled_.end();
    }

    // Column c0 + c of one subgroup: its rows whose value is not a finite number
    // are compared directly and leave; the others are cut where neighbours
    // disagree.  Appends the pieces of two or more rows to `out`.
    bool split_subgroup(const Subgroup& subgroup, std::size_t c, std::size_t c0, std::vector<Subgroup>& out) {
        auto value = [&](std::size_t item) { return item_values_[item * kBlockWidth + c]; };
        std::size_t* first = item_order_.data() + subgroup.begin;
        std::size_t* last = item_order_.data() + subgroup.end;
        std::size_t* wild = std::partition(first, last, [&](std::size_t item) { return std::isfinite(value(item)); });
        std::size_t rows = subgroup.rows;
        for (std::size_t* w = wild; w != last; ++w) {  // never the bundle: its values are finite
            const std::size_t row = item_row_[*w];
            if (agrees_with_items(row, first, wild, c0 + c) || agrees_with_items(row, w + 1, last, c0 + c)) return true;
            --rows;
        }
        if (rows < 2) return false;
        last = wild;
        const std::size_t end = subgroup.begin + static_cast<std::size_t>(last - first);
        float lowest = value(*first), highest = lowest;
        for (const std::size_t* p = first + 1; p != last; ++p) {
            lowest = std::min(lowest, value(*p));
            highest = std::max(highest, value(*p));
        }
        if (!disagree(highest, lowest)) {  // every pair agrees here
            out.push_back(Subgroup{subgroup.begin, end, rows, subgroup.loose});
            return false;
        }
        if (is_unbroken_chain(first, last, c, lowest, highest)) {
            out.push_back(Subgroup{subgroup.begin, end, rows, true});
            return false;
        }
        std::sort(first, last, [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
        const std::size_t* start = first;
        std::size_t piece_rows = 0;
        for (const std::size_t* p = first; p != last; ++p) {
            piece_rows += rows_of(*p);
            if (p + 1 != last && !disagree(value(p[1]), value(*p))) continue;
            if (piece_rows >= 2)
                out.push_back(Subgroup{subgroup.begin + static_cast<std::size_t>(start - first),
                                       subgroup.begin + static_cast<std::size_t>(p + 1 - first), piece_rows,
                                       subgroup.loose || disagree(value(*p), value(*start))});
            start = p + 1;
            piece_rows = 0;
        }
        return false;
    }

    const float* A_;
    std::size_t n_;
    InterruptRequest interrupt_;
    std::vector<float> scale_;
    std::vector<std::size_t> rows_, next_rows_;
    std::vector<Group> groups_, next_groups_;
    // One block of one group: the items' quotients and rows, the bundle's
    // rows, the items' order and the subgroups it is cut into.
    std::vector<float> item_values_;
    std::vector<std::size_t> item_row_, bundle_rows_, item_order_;
    std::size_t bundle_item_ = kNoBundle;
    std::vector<Subgroup> subgroups_, next_subgroups_;
    std::vector<char> slot_filled_;
    // Collecting every agreeing pair: the first one and the rows in any.
    bool collect_ = false;
    std::pair<std::size_t, std::size_t> first_;
    std::vector<char> agreeing_;
};

}  // namespace

bool has_agreeing_scaled_rows(const float* A, std::size_t n, InterruptRequest interrupt) {
    return n >= 2 && ProportionalRowSearch(A, n, interrupt).some_pair_agrees();
}

AgreeingRows first_agreeing_scaled_rows(const float* A, std::size_t n, InterruptRequest interrupt) {
    if (n < 2) return {};
    ProportionalRowSearch search(A, n, interrupt);
    if (!search.some_pair_agrees()) return {};
    return search.first_and_count();
}

}  // namespace itersolve
