// What the fuzz targets share: a check that aborts (so both libFuzzer and the
// corpus replay report the input), and the shapes every stop message must
// have.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace itersolve::fuzz {

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The bytes each read of a source hands out, as the first byte of a reading
// target's input chooses them: 1 to 64, or all at once.
inline std::size_t read_size_chosen_by(std::uint8_t first) {
    return first % 65 ? first % 65 : std::size_t{1} << 20;
}

// Appends the bits of each single, as stored, so that readings compare bit
// for bit (NaNs and signed zeros included).
inline void append_bits(std::vector<std::uint32_t>& bits, const std::vector<float>& values) {
    for (const float x : values) {
        std::uint32_t b = 0;
        std::memcpy(&b, &x, sizeof b);
        bits.push_back(b);
    }
}

// A read diagnostic is one line: "<source>, line <k>: expected <kind> for
// <item>, found <value or end>", with k no later than the last line of the
// source.
inline bool is_read_diagnostic(std::string_view message, std::string_view source, std::string_view input) {
    if (message.find('\n') != std::string_view::npos) return false;
    const std::string prefix = std::string(source) + ", line ";
    if (!starts_with(message, prefix)) return false;
    std::size_t pos = prefix.size();
    long line = 0;
    while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9' && line < 1000000000)
        line = line * 10 + (message[pos++] - '0');
    long lines = 1;
    for (char c : input) lines += c == '\n';
    if (line < 1 || line > lines) return false;
    return message.substr(pos, 11) == ": expected " && message.find(" for ") != std::string_view::npos &&
           message.find(", found ") != std::string_view::npos;
}

// A warning about input the run went on with is one line: an answer whose
// record held more values ("console input, line <k>: took ..."), values of
// the data file never read ("<data file>, line <k>: ... does N match the
// data?"), or a row that is not diagonally dominant ("<data file>: row <i>:
// ...; the solution may be erroneous").
inline bool is_input_warning(std::string_view line, std::string_view data_file) {
    if (line.find('\n') != std::string_view::npos) return false;
    if (starts_with(line, "console input, line ")) return line.find(": took ") != std::string_view::npos;
    if (starts_with(line, std::string(data_file) + ": row "))
        return line.ends_with("; the solution may be erroneous");
    return starts_with(line, std::string(data_file) + ", line ") &&
           line.ends_with(" not read; does N match the data?");
}

// The line that tells of iterates found repeating: "iterates repeat from
// iteration <k> with period <p>; the change cannot fall below <c> in single
// precision, so TOL cannot be met".
inline bool is_repeated_iterates_warning(std::string_view line) {
    return line.find('\n') == std::string_view::npos && starts_with(line, "iterates repeat from iteration ") &&
           line.find(" with period ") != std::string_view::npos &&
           line.ends_with(" in single precision, so TOL cannot be met");
}

// The line that tells of a tolerance met by an iterate that does not solve
// the system: "the change met TOL but ||B - A x|| is ...".
inline bool is_large_residual_warning(std::string_view line) {
    return line.find('\n') == std::string_view::npos && starts_with(line, "the change met TOL but ||B - A x|| is ");
}

}  // namespace itersolve::fuzz
