/*
 * Builds a run's summary as one JSON object on one line and hands it to a file or to the
 * diagnostics stream. summary_line gathers the program's settings, the run's facts and its ending;
 * json_string escapes each text and replaces bytes that begin no valid UTF-8 sequence, json_number
 * prints finite numbers in their shortest form and null otherwise, and json_optional gives null
 * for an absent fact. summary_outcome names the outcome from the exit status first and from the
 * iteration's end second.
 */
#include "solver/run_summary.hpp"

#include <charconv>
#include <cmath>

#ifndef ITERSOLVE_VERSION
#error "ITERSOLVE_VERSION must be defined by the build"
#endif

namespace itersolve {
namespace {

// The shortest text that reads back to the value; null for a value that is
// not a finite number.
template <class Real>
std::string json_number(Real value) {
    // JSON has no NaN or infinity, so these become null, as a relative residual of +infinity from
    // a zero B does.
    if (!std::isfinite(value)) return "null";
    char text[40];
    // to_chars without a format gives the shortest text that reads back to the same Real, so a
    // float shows float digits: 0.1f gives 0.1.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

template <class Value, class Text>
std::string json_optional(const std::optional<Value>& value, Text text) {
    // An empty optional gives null, so text only ever sees a present value.
    return value ? text(*value) : std::string("null");
}

// The length of the valid UTF-8 sequence that starts at text[at] (a byte
// of at least 0x80), or 0 when none does: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The allowed range of the second byte: continuation bytes 80..BF, narrowed below for four
    // lead bytes.
    unsigned char second_low = 0x80, second_high = 0xBF;
    // Leads C0, C1, F5..FF and continuation bytes met as a lead all fall to return 0.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // E0 needs A0..BF against overlong three-byte forms, ED 80..9F against surrogates, F0 90..BF
    // against overlong four-byte forms, F4 80..8F to stay at or below U+10FFFF.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
    // A sequence cut off by the end of the text is invalid, such as a lone C3 as the last byte.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < second_low || byte(at + 1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Returns the value already quoted, ready to stand as JSON text.
const char* criterion_text(StoppingCriterion criterion) {
    return criterion == StoppingCriterion::infinity_norm ? "\"infinity_norm\"" : "\"euclidean_norm\"";
}

std::string residual_object(const ResidualNorms& r) {
    return "{\"infinity_norm\":" + json_number(r.infinity_norm) + ",\"euclidean_norm\":" +
           json_number(r.euclidean_norm) + ",\"relative_infinity_norm\":" + json_number(r.relative_infinity_norm()) +
           ",\"relative_euclidean_norm\":" + json_number(r.relative_euclidean_norm()) + "}";
}

}  // namespace

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, at);
            if (length == 0) {
                out += "\\ufffd";
                ++at;
            } else {
                // A valid sequence is copied as its raw bytes, which JSON allows unescaped.
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

const char* summary_outcome(const RunFacts& facts, ExitStatus status) {
    if (status == ExitStatus::failed) return "failed";
    // Statuses of 128 and above are read as interrupted before the iteration's end is looked at.
    if (static_cast<int>(status) >= 128) return "interrupted";
    // A status other than failed with no iteration facts still counts as failed.
    if (!facts.iteration) return "failed";
    switch (facts.iteration->end) {
        case IterationEnd::tolerance_met: return "tolerance_met";
        case IterationEnd::limit_reached: return "limit_reached";
        case IterationEnd::diverged: return "diverged";
        case IterationEnd::interrupted: break;
    }
    // IterationEnd::interrupted breaks out to here, as does any value outside the cases.
    return "interrupted";
}

std::string summary_line(const SolverSettings& program, const RunFacts& facts, const RunEnding& ending) {
    const std::string outcome = summary_outcome(facts, ending.status);
    // Only these two outcomes write message and reason; the others write null whatever the ending
    // holds.
    const bool stopped = outcome == "failed" || outcome == "interrupted";
    const auto integer = [](auto value) { return std::to_string(value); };
    std::string line = "{\"program\":" + json_string(program.program_name);
    line += ",\"version\":" + json_string(ITERSOLVE_VERSION);
    line += ",\"method\":" + json_string(method_name(program.method));
    line += ",\"data_file\":" + json_string(facts.data_file);
    line += ",\"N\":" + json_optional(facts.n, integer);
    line += ",\"TOL\":" + json_optional(facts.TOL, json_number<float>);
    line += ",\"MAXIT\":" + json_optional(facts.MAXIT, integer);
    line += ",\"criterion\":" + json_optional(facts.criterion, [](StoppingCriterion c) { return std::string(criterion_text(c)); });
    line += ",\"relaxation_factor\":" + json_number(facts.omega);
    // An empty start_file stands for no starting vector and gives null.
    line += ",\"starting_vector\":" + (facts.start_file.empty() ? std::string("null") : json_string(facts.start_file));
    line += ",\"relative_change\":" + std::string(facts.relative ? "true" : "false");
    line += ",\"outcome\":\"" + outcome + "\"";
    line += ",\"exit_status\":" + std::to_string(static_cast<int>(ending.status));
    line += ",\"message\":" + (stopped ? json_string(ending.message) : std::string("null"));
    line += ",\"reason\":" + (stopped && !ending.reason.empty() ? json_string(ending.reason) : std::string("null"));
    line += ",\"iterations\":" +
            json_optional(facts.iteration, [](const IterationOutcome& i) { return std::to_string(i.iterations); });
    // The infinity norm of the change is a single widened to double.
    // (a relative change is a double).
    const bool single_change = facts.criterion == StoppingCriterion::infinity_norm && !facts.relative;
    // With the infinity criterion and an absolute change, the change is a widened single, so it is
    // printed as a float: 0.1f shows as 0.1, not 0.10000000149011612.
    line += ",\"last_change\":" + json_optional(facts.last_change, [single_change](double change) {
                return single_change ? json_number(static_cast<float>(change)) : json_number(change);
            });
    line += ",\"residual\":" + json_optional(facts.residual, residual_object);
    // Null both when there are no iteration facts and when the iteration reports no repetition.
    const std::optional<RepeatedIterates> repeated = facts.iteration ? facts.iteration->repeated : std::nullopt;
    line += ",\"repeated_iterates\":" + json_optional(repeated, [single_change](const RepeatedIterates& r) {
                return "{\"first_iteration\":" + std::to_string(r.first_iteration) +
                       ",\"period\":" + std::to_string(r.period) + ",\"smallest_change\":" +
                       (single_change ? json_number(static_cast<float>(r.smallest_change))
                                      : json_number(r.smallest_change)) +
                       "}";
            });
    line += ",\"elapsed_seconds\":" + json_number(facts.elapsed_seconds);
    line += "}\n";
    return line;
}

bool deliver_summary(const std::string& line, const std::string& name, ByteSink* file, ByteSink& diagnostics) {
    // The name "-" sends the line to diagnostics in place of a file.
    const bool to_diagnostics = name == "-";
    ByteSink* const sink = to_diagnostics ? &diagnostics : file;
    // True for a successful write, and also for a null file under a name other than "-", which
    // writes nothing.
    if (!sink || sink->write(line.data(), line.size())) return true;
    // A failed file write is named on diagnostics; a failed write to diagnostics itself adds
    // nothing, and both return false.
    if (!to_diagnostics) write_text(diagnostics, name + ": cannot write: " + sink->error() + '\n');
    return false;
}

}  // namespace itersolve
