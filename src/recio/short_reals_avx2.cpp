// Values of the short plain form four at a time, for processors with AVX2
// (this file is compiled for them; the reader calls it only on such a
// processor).
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "recio/short_reals.hpp"

namespace itersolve {
namespace {

constexpr std::ptrdiff_t kBlock = 64;

// The bytes of v that end a value: blank, tab, carriage return, comma and
// line end.  Tab (9) and carriage return (13) differ only in the bit of 4.
__m256i value_ends(__m256i v) {
    const __m256i tab_cr = _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(4)), _mm256_set1_epi8('\r'));
    const __m256i blank_comma =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
    return _mm256_or_si256(_mm256_or_si256(tab_cr, blank_comma), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
}

// The bytes of p[0..64) that are part of a value, bit k for p[k].
std::uint64_t value_bytes(const char* p) {
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(value_ends(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(value_ends(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))));
    return ~(std::uint64_t{high} << 32 | low);
}

// The bytes of p[0..64) that are the digit 0, bit k for p[k].
std::uint64_t zero_digits(const char* p) {
    const __m256i zero = _mm256_set1_epi8('0');
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero)));
    return std::uint64_t{high} << 32 | low;
}

// The starts among `starts` in the block p[0..64) whose value is a plain
// `0` with the byte that ends it inside the block: a start at bit 63 is
// never one, its end lying in the next block.
std::uint64_t plain_zero_starts(const char* p, std::uint64_t in_value, std::uint64_t starts) {
    return starts & zero_digits(p) & (~in_value >> 1);
}

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four values, each of an optional '-' and at most eight bytes of digits
// with at most one point among them, with one to seven digits, followed by
// a byte that ends a value; the digits taken as an integer must not exceed
// 2^24.  These are values parse_short_real takes, and they come out
// as it gives them: the integer of the digits divided, in single
// precision, by the power of ten of the digits after the point.  Writes
// them to out[0..4) and returns the end of the fourth when all four are
// such values; else writes nothing and returns null.  Reads 10 bytes from
// every start.
const char* parse_four(const char* const start[4], float* out) {
    int negative[4];
    std::uint64_t text[4];
    unsigned char ninth[4];
    for (int k = 0; k < 4; ++k) {
        negative[k] = *start[k] == '-';
        text[k] = load8(start[k] + negative[k]);  // the first byte lowest in each lane
        ninth[k] = static_cast<unsigned char>(start[k][negative[k] + 8]);
    }
    const __m256i x = _mm256_setr_epi64x(static_cast<long long>(text[0]), static_cast<long long>(text[1]),
                                         static_cast<long long>(text[2]), static_cast<long long>(text[3]));
    const __m256i after_eight = _mm256_setr_epi64x(ninth[0], ninth[1], ninth[2], ninth[3]);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i digit = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i is_point = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('.'));
    // The text of a value is its bytes before the first that is neither a
    // digit nor a point: the lowest bit of that byte, minus one; all eight
    // when there is none among them (first_other is 0).
    const __m256i other = _mm256_andnot_si256(_mm256_or_si256(is_digit, is_point), ones);
    const __m256i first_other = _mm256_and_si256(other, _mm256_sub_epi64(zero, other));
    const __m256i text_bytes = _mm256_sub_epi64(first_other, _mm256_set1_epi64x(1));
    // Refused: a value not followed by a byte that ends one (the ninth byte
    // after eight of digits and points), two points, no digit or eight.
    const __m256i end_ok =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first_other, ones), value_ends(x)),
                        _mm256_and_si256(_mm256_cmpeq_epi64(first_other, zero), value_ends(after_eight)));
    const __m256i points = _mm256_and_si256(_mm256_and_si256(is_point, text_bytes), ones);
    const __m256i digits = _mm256_and_si256(is_digit, text_bytes);
    __m256i refused = _mm256_cmpeq_epi64(end_ok, zero);
    const __m256i one_point_or_none =
        _mm256_cmpeq_epi64(_mm256_and_si256(points, _mm256_sub_epi64(points, _mm256_set1_epi64x(1))), zero);
    refused = _mm256_or_si256(refused, _mm256_andnot_si256(one_point_or_none, _mm256_set1_epi64x(-1)));
    refused = _mm256_or_si256(refused, _mm256_cmpeq_epi64(digits, zero));
    // The digits without the point: the bytes from the point on move down
    // one.  Without a point, `before` is all bytes.
    const __m256i before = _mm256_sub_epi64(points, _mm256_set1_epi64x(1));
    const __m256i joined =
        _mm256_or_si256(_mm256_and_si256(digit, before), _mm256_andnot_si256(before, _mm256_srli_epi64(digit, 8)));
    // Eight per digit, and the digits after the point, counted per lane.
    const __m256i eights = _mm256_sad_epu8(_mm256_and_si256(digits, _mm256_set1_epi8(8)), zero);
    const __m256i decimals = _mm256_sad_epu8(_mm256_andnot_si256(before, _mm256_and_si256(digits, ones)), zero);
    // The digits moved to the top of each lane, so that the bytes below
    // are leading zeros, then combined in pairs, fours and eights.
    const __m256i top = _mm256_sllv_epi64(joined, _mm256_sub_epi64(_mm256_set1_epi64x(64), eights));
    const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    const __m256i whole =
        _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(fours, 32));
    refused = _mm256_or_si256(refused, _mm256_cmpeq_epi64(eights, _mm256_set1_epi64x(64)));
    refused = _mm256_or_si256(refused, _mm256_cmpgt_epi64(whole, _mm256_set1_epi64x(std::int64_t{1} << 24)));
    if (_mm256_movemask_epi8(refused) != 0) return nullptr;
    // The low halves of the lanes, in order.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i w = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(whole, gather));
    const __m256i places = _mm256_permutevar8x32_epi32(decimals, gather);
    const __m256 powers = _mm256_setr_ps(1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f);
    const __m128 divisor = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(powers, places));
    // w and the power of ten are exact singles: one division rounds their
    // exact quotient, the decimal's value, to nearest.
    const __m128 magnitude = _mm_div_ps(_mm_cvtepi32_ps(w), divisor);
    const __m128i sign = _mm_slli_epi32(_mm_setr_epi32(negative[0], negative[1], negative[2], negative[3]), 31);
    _mm_storeu_ps(out, _mm_or_ps(magnitude, _mm_castsi128_ps(sign)));
    const __m256i lengths = _mm256_sad_epu8(_mm256_and_si256(text_bytes, ones), zero);
    return start[3] + negative[3] + _mm256_extract_epi64(lengths, 3);
}

}  // namespace

std::int64_t take_short_reals_in_fours(const char* from, const char* limit, std::int64_t room, std::int64_t longest,
                                       float* out, std::int64_t count, const char*& last_end) {
    std::int64_t taken = 0;
    if (limit - from < kBlock) return 0;
    const char* block = from;
    std::uint64_t in_value = value_bytes(block);
    std::uint64_t starts = in_value & ~(in_value << 1);  // a value starts at `from`
    std::uint64_t plain_zeros = plain_zero_starts(block, in_value, starts);
    while (count - taken >= 4) {
        // A run of plain zeros in the block, taken in fours at once: the
        // rows of a matrix of mostly zeros are mostly such runs.  Every gap
        // inside a block is below `longest` from 64 on, so only the first
        // start's bound is left to check.
        if (longest >= kBlock && (starts & (0 - starts) & plain_zeros) != 0) {
            const std::uint64_t others = starts & ~plain_zeros;
            std::uint64_t run = others == 0 ? starts : starts & ((others & (0 - others)) - 1);
            const std::int64_t fours = std::min<std::int64_t>(std::popcount(run), count - taken) / 4;
            const char* const first = block + std::countr_zero(starts);
            if (fours > 0 && first - from <= room) {
                for (std::int64_t k = 1; k < 4 * fours; ++k) run &= run - 1;
                const int last = std::countr_zero(run);
                std::memset(out + taken, 0, static_cast<std::size_t>(16 * fours));
                taken += 4 * fours;
                last_end = block + last + 1;
                room = (last_end - from) + longest;
                starts &= ~std::uint64_t{0} << (last + 1);  // last is below 63
                continue;
            }
        }
        const char* start[4];
        for (int k = 0; k < 4; ++k) {
            while (starts == 0) {
                if (limit - block < 2 * kBlock) return taken;
                block += kBlock;
                const std::uint64_t carry = in_value >> 63;
                in_value = value_bytes(block);
                starts = in_value & ~(in_value << 1 | carry);
                plain_zeros = plain_zero_starts(block, in_value, starts);
            }
            start[k] = block + std::countr_zero(starts);
            starts &= starts - 1;
        }
        // The bound on the gap: the first start exactly; the others, at
        // most longest bytes after the end of the value before, which
        // lies at least one byte after that value's start.
        if (start[0] - from > room) return taken;
        for (int k = 1; k < 4; ++k)
            if (start[k] - start[k - 1] - 1 > longest) return taken;
        const char* end = parse_four(start, out + taken);
        if (end == nullptr) return taken;
        taken += 4;
        last_end = end;
        room = (end - from) + longest;
    }
    return taken;
}

bool can_take_short_reals_in_fours() { return __builtin_cpu_supports("avx2"); }

}  // namespace itersolve
