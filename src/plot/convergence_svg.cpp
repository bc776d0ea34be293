#include "plot/convergence_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "recio/number_text.hpp"

namespace itersolve {
namespace {

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control bytes are not allowed in XML text.
                out += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
        }
    }
    return out;
}

// A coordinate or length of the picture.
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A measured change, exactly: shortest decimal form for the NaN and
// infinities, 17 significant digits otherwise (a double reads back exactly).
std::string exact_decimal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0.0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// How wide `text` is drawn at `font_size`, at most: each character counts
// its advance in DejaVu Sans, the widest of the common sans-serif faces
// (Arial and Helvetica are narrower throughout), rounded up to one of four
// widths; a character outside ASCII counts a whole em.
double text_width_bound(std::string_view text, double font_size) {
    static constexpr std::string_view narrow = " !'(),-./:;I[\\]fijlrt|";  // at most 0.42 em
    static constexpr std::string_view broad = "ABCDGHKNOQRUVXZ&";            // at most 0.79 em
    static constexpr std::string_view widest = "MWmw#+<=>^~%@";              // at most 1 em
    double ems = 0;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) ems += (byte & 0xC0) == 0x80 ? 0.0 : 1.0;  // one em per code point
        else if (narrow.find(ch) != std::string_view::npos) ems += 0.42;
        else if (broad.find(ch) != std::string_view::npos) ems += 0.79;
        else if (widest.find(ch) != std::string_view::npos) ems += 1.0;
        else ems += 0.64;
    }
    return ems * font_size;
}

// The code points of a UTF-8 text, each with its continuation bytes.
std::vector<std::string> code_points(const std::string& text) {
    std::vector<std::string> points;
    for (const char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80 && !points.empty()) points.back() += ch;
        else points.emplace_back(1, ch);
    }
    return points;
}

constexpr std::string_view kEllipsis = "\u2026";

// `text` with its middle replaced by an ellipsis so that it is at most
// `room` wide, keeping as much of its start and of its end (a file's name)
// as fits; the text itself when it fits.
std::string middle_elided(const std::string& text, double room, double font_size) {
    if (text_width_bound(text, font_size) <= room) return text;
    const std::vector<std::string> points = code_points(text);
    std::size_t head = 0, tail = 0;  // code points kept at either end
    double used = text_width_bound(kEllipsis, font_size);
    bool from_end = true;  // the end first: it holds the file's name
    for (int refused = 0; refused < 2 && head + tail < points.size(); from_end = !from_end) {
        const std::string& next = from_end ? points[points.size() - 1 - tail] : points[head];
        const double width = text_width_bound(next, font_size);
        if (used + width > room) {
            ++refused;
            continue;
        }
        used += width;
        ++(from_end ? tail : head);
        refused = 0;
    }
    std::string elided;
    for (std::size_t i = 0; i < head; ++i) elided += points[i];
    elided += kEllipsis;
    for (std::size_t i = points.size() - tail; i < points.size(); ++i) elided += points[i];
    return elided;
}

// `text` in lines at most `room` wide, broken at blanks; a word wider than
// the room by itself is broken where it fills a line.
std::vector<std::string> wrapped_lines(const std::string& text, double room, double font_size) {
    std::vector<std::string> lines(1);
    std::string word;
    auto add_word = [&] {
        const std::string joined = lines.back().empty() ? word : lines.back() + " " + word;
        if (text_width_bound(joined, font_size) <= room) {
            lines.back() = joined;
        } else {
            if (!lines.back().empty()) lines.emplace_back();
            for (const std::string& point : code_points(word)) {
                if (!lines.back().empty() && text_width_bound(lines.back() + point, font_size) > room)
                    lines.emplace_back();
                lines.back() += point;
            }
        }
        word.clear();
    };
    for (const char ch : text) {
        if (ch == ' ') {
            if (!word.empty()) add_word();
        } else {
            word += ch;
        }
    }
    if (!word.empty()) add_word();
    return lines;
}

// Whether a value has a place on the logarithmic axis.
bool on_log_axis(double v) { return std::isfinite(v) && v > 0.0; }

// The plotting area: iterations 1..last_iteration across, the decades
// 10^lowest_decade..10^highest_decade up.
struct PlotFrame {
    static constexpr double width = 860, height = 460;
    static constexpr double left = 90, right = 540, top = 50, bottom = 390;
    int lowest_decade = -3, highest_decade = 0;
    std::int32_t last_iteration = 2;

    double x(std::int32_t k) const {
        return left + (right - left) * static_cast<double>(k - 1) / static_cast<double>(last_iteration - 1);
    }
    // Zero goes to the bottom edge, anything else off the logarithmic axis to
    // the top edge.
    double y(double v) const {
        if (v == 0.0) return bottom;
        if (!on_log_axis(v)) return top;
        const double fraction = (std::log10(v) - lowest_decade) / static_cast<double>(highest_decade - lowest_decade);
        return bottom - (bottom - top) * std::clamp(fraction, 0.0, 1.0);
    }
};

// The points kept of one method's two series: every iteration's, or, past
// a long run, those its thinning kept (among them every extreme).
struct MethodPoints {
    const MethodTrace& trace;
    std::vector<SeriesPoint> changes, residuals;
};

PlotFrame frame_for(const ConvergenceComparison& comparison, const std::vector<MethodPoints>& methods) {
    PlotFrame frame;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    bool any_zero = false;
    for (const MethodPoints& method : methods) {
        frame.last_iteration = std::max(frame.last_iteration, method.trace.change_norms.iterations());
        auto take = [&](const SeriesPoint& point) {
            const double v = point.value;
            if (v == 0.0) any_zero = true;
            if (!on_log_axis(v)) return;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        };
        for (const SeriesPoint& point : method.changes) take(point);
        for (const SeriesPoint& point : method.residuals) take(point);
    }
    const double tol = static_cast<double>(comparison.TOL);
    if (on_log_axis(tol)) {
        lo = std::min(lo, tol);
        hi = std::max(hi, tol);
    }
    if (hi > 0.0) {
        frame.lowest_decade = static_cast<int>(std::floor(std::log10(lo)));
        frame.highest_decade = static_cast<int>(std::ceil(std::log10(hi)));
    }
    // Room below the smallest value, so that a zero (drawn at the bottom
    // edge) is never confused with a value lying on it.
    if (any_zero) --frame.lowest_decade;
    if (frame.highest_decade <= frame.lowest_decade) frame.highest_decade = frame.lowest_decade + 1;
    return frame;
}

// Gauss-Seidel, Jacobi, and the two relaxed.
const char* const kMethodColours[] = {"#1f5fa8", "#c0392b", "#2e8b57", "#b9770e"};

// The iterations of a thinned series' points, for the data-iterations
// attribute beside their values.
std::string iterations_attribute(const ThinnedSeries& series, const std::vector<SeriesPoint>& points) {
    if (!series.thinned()) return {};
    std::string iterations;
    for (const SeriesPoint& point : points) {
        if (!iterations.empty()) iterations += ' ';
        iterations += std::to_string(point.iteration);
    }
    return "\" data-iterations=\"" + iterations;
}

// The least distance between the picture's edges and its text.
constexpr double kTextMargin = 8;

// The heading: centred over the plotting area when it fits there, else
// from the picture's left margin, with the data file's name shortened in
// its middle when even the picture's width is too narrow for it.
std::string heading(const ConvergenceComparison& comparison) {
    constexpr double font_size = 14;
    const std::string before = "Convergence on ", after = " (N = " + std::to_string(comparison.n) + ")";
    const std::string whole = before + comparison.data_name + after;
    const double centre = (PlotFrame::left + PlotFrame::right) / 2;
    if (text_width_bound(whole, font_size) <= 2 * (centre - kTextMargin))
        return "<text x=\"" + two_decimals(centre) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">" +
               xml_escaped(whole) + "</text>\n";
    const double room = PlotFrame::width - 2 * kTextMargin - text_width_bound(before + after, font_size);
    return "<text x=\"" + two_decimals(kTextMargin) + "\" y=\"24\" font-size=\"14\">" +
           xml_escaped(before + middle_elided(comparison.data_name, room, font_size) + after) + "</text>\n";
}

}  // namespace

std::string convergence_svg(const ConvergenceComparison& comparison) {
    std::vector<MethodPoints> methods;
    for (const MethodTrace* trace : comparison.traces())
        methods.push_back({*trace, trace->change_norms.points(), trace->residuals.points()});
    const PlotFrame frame = frame_for(comparison, methods);
    std::string svg;
    auto add = [&svg](const std::string& text) { svg += text; };
    const std::string width_text = two_decimals(PlotFrame::width), height_text = two_decimals(PlotFrame::height);
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width_text + "\" height=\"" + height_text +
        "\" viewBox=\"0 0 " + width_text + " " + height_text + "\" font-family=\"sans-serif\" font-size=\"12\">\n");
    add("<title>" +
        xml_escaped("Convergence of Gauss-Seidel and Jacobi on " + comparison.data_name + " (N = " +
                    std::to_string(comparison.n) + ")") +
        "</title>\n");
    add("<rect x=\"0\" y=\"0\" width=\"" + width_text + "\" height=\"" + height_text + "\" fill=\"white\"/>\n");
    const std::string norm_name = comparison.criterion == StoppingCriterion::infinity_norm ? "infinity norm" : "Euclidean norm";
    add(heading(comparison));

    // Axes, grid and tick labels.
    add("<g class=\"axes\" stroke=\"black\" fill=\"none\">\n");
    add("<rect x=\"" + two_decimals(PlotFrame::left) + "\" y=\"" + two_decimals(PlotFrame::top) + "\" width=\"" +
        two_decimals(PlotFrame::right - PlotFrame::left) + "\" height=\"" +
        two_decimals(PlotFrame::bottom - PlotFrame::top) + "\"/>\n");
    add("</g>\n");
    const int decades = frame.highest_decade - frame.lowest_decade;
    const int decade_step = std::max(1, (decades + 9) / 10);
    add("<g class=\"y-ticks\" font-size=\"11\">\n");
    for (int d = frame.lowest_decade; d <= frame.highest_decade; d += decade_step) {
        const double y = frame.y(std::pow(10.0, d));
        add("<line x1=\"" + two_decimals(PlotFrame::left) + "\" y1=\"" + two_decimals(y) + "\" x2=\"" +
            two_decimals(PlotFrame::right) + "\" y2=\"" + two_decimals(y) + "\" stroke=\"#dddddd\"/>\n");
        add("<text x=\"" + two_decimals(PlotFrame::left - 6) + "\" y=\"" + two_decimals(y + 4) +
            "\" text-anchor=\"end\">1e" + std::to_string(d) + "</text>\n");
    }
    add("</g>\n");
    std::int32_t x_step = 1;
    // The smallest of 1, 2, 5, 10, 20, 50, ... that gives at most 10 steps.
    for (std::int32_t p = 1; p <= 100000000; p *= 10) {
        bool done = false;
        for (const std::int32_t m : {1, 2, 5}) {
            if (static_cast<std::int64_t>(m) * p * 10 >= frame.last_iteration - 1) {
                x_step = m * p;
                done = true;
                break;
            }
        }
        if (done) break;
    }
    add("<g class=\"x-ticks\" font-size=\"11\">\n");
    for (std::int64_t k = 1; k <= frame.last_iteration; k += (k == 1 && x_step > 1 ? x_step - 1 : x_step)) {
        const double x = frame.x(static_cast<std::int32_t>(k));
        add("<line x1=\"" + two_decimals(x) + "\" y1=\"" + two_decimals(PlotFrame::bottom) + "\" x2=\"" +
            two_decimals(x) + "\" y2=\"" + two_decimals(PlotFrame::bottom + 5) + "\" stroke=\"black\"/>\n");
        add("<text x=\"" + two_decimals(x) + "\" y=\"" + two_decimals(PlotFrame::bottom + 18) +
            "\" text-anchor=\"middle\">" + std::to_string(k) + "</text>\n");
    }
    add("</g>\n");
    add("<text x=\"" + two_decimals((PlotFrame::left + PlotFrame::right) / 2) + "\" y=\"" +
        two_decimals(PlotFrame::bottom + 40) + "\" text-anchor=\"middle\">iteration</text>\n");
    const double mid_y = (PlotFrame::top + PlotFrame::bottom) / 2;
    add("<text x=\"24\" y=\"" + two_decimals(mid_y) + "\" text-anchor=\"middle\" transform=\"rotate(-90 24 " +
        two_decimals(mid_y) + ")\">" + xml_escaped(norm_name + (comparison.relative ? " of the relative change" : " of the change between iterates")) + "</text>\n");

    // The tolerance.
    const double tol = static_cast<double>(comparison.TOL);
    if (on_log_axis(tol)) {
        const double y = frame.y(tol);
        add("<line class=\"tolerance\" x1=\"" + two_decimals(PlotFrame::left) + "\" y1=\"" + two_decimals(y) +
            "\" x2=\"" + two_decimals(PlotFrame::right) + "\" y2=\"" + two_decimals(y) +
            "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n");
    }

    // One polyline per method, its special points and its last iteration.
    bool any_zero = false, any_not_a_number = false;
    int index = 0;
    for (const MethodPoints& drawn : methods) {
        const MethodTrace* const trace = &drawn.trace;
        const std::string colour = kMethodColours[index++];
        const std::string method = trace_name(*trace);
        std::string points, norms;
        for (const SeriesPoint& point : drawn.changes) {
            if (!points.empty()) {
                points += ' ';
                norms += ' ';
            }
            points += two_decimals(frame.x(point.iteration));
            points += ',';
            points += two_decimals(frame.y(point.value));
            norms += exact_decimal(point.value);
        }
        add("<polyline class=\"trace\" data-method=\"" + method + "\" data-norms=\"" + norms +
            iterations_attribute(trace->change_norms, drawn.changes) + "\" points=\"" + points +
            "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n");
        // With many iterations the markers thin out: one is drawn only
        // where it clears the last one drawn of its kind by kMarkerSpacing,
        // and always at the method's last iteration.  data-norms keeps
        // every value (past a long run, every value its thinning kept).
        constexpr double kMarkerSpacing = 8.0;
        double last_zero_x = -1e9, last_cross_x = -1e9;
        const std::int32_t last = trace->change_norms.iterations();
        for (const SeriesPoint& point : drawn.changes) {
            const double v = point.value;
            if (on_log_axis(v)) continue;
            const double x = frame.x(point.iteration), y = frame.y(v);
            double& last_x = v == 0.0 ? last_zero_x : last_cross_x;
            if (x - last_x < kMarkerSpacing && point.iteration != last) continue;
            last_x = x;
            if (v == 0.0) {
                any_zero = true;
                add("<rect class=\"zero-change\" x=\"" + two_decimals(x - 3.5) + "\" y=\"" + two_decimals(y - 3.5) +
                    "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"" + colour + "\"/>\n");
            } else {
                any_not_a_number = true;
                add("<path class=\"no-number\" d=\"M" + two_decimals(x - 4) + "," + two_decimals(y - 4) + " L" +
                    two_decimals(x + 4) + "," + two_decimals(y + 4) + " M" + two_decimals(x - 4) + "," +
                    two_decimals(y + 4) + " L" + two_decimals(x + 4) + "," + two_decimals(y - 4) + "\" stroke=\"" +
                    colour + "\" stroke-width=\"1.5\"/>\n");
            }
        }
        if (!trace->change_norms.empty()) {
            const double x = frame.x(last), y = frame.y(trace->change_norms.last_value());
            add("<circle class=\"stop\" data-method=\"" + method + "\" data-iteration=\"" + std::to_string(last) +
                "\" cx=\"" + two_decimals(x) + "\" cy=\"" + two_decimals(y) + "\" r=\"6.00\" fill=\"none\" stroke=\"" +
                colour + "\" stroke-width=\"2\"/>\n");
        }
    }

    // The residual ||B - A*X(k)|| of each method, dotted in its colour, on
    // the same axis: where it stays high while the change falls, x does not
    // solve the system.  data-residuals keeps every value (past a long run,
    // every value the thinning kept, their iterations beside them).
    index = 0;
    for (const MethodPoints& drawn : methods) {
        const MethodTrace* const trace = &drawn.trace;
        const std::string colour = kMethodColours[index++];
        if (trace->residuals.empty()) continue;
        std::string path, residuals;
        for (const SeriesPoint& point : drawn.residuals) {
            if (!path.empty()) residuals += ' ';
            residuals += exact_decimal(point.value);
            path += path.empty() ? "M" : " L";
            path += two_decimals(frame.x(point.iteration)) + "," + two_decimals(frame.y(point.value));
        }
        add("<path class=\"residual\" data-residual-of=\"" + trace_name(*trace) +
            "\" data-residuals=\"" + residuals + iterations_attribute(trace->residuals, drawn.residuals) +
            "\" d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
            "\" stroke-width=\"1.5\" stroke-dasharray=\"1.5 3\"/>\n");
    }

    // Legend: an entry too wide for the room right of the plotting area
    // goes on over further lines.
    double legend_y = PlotFrame::top + 6;
    const double legend_x = PlotFrame::right + 20;
    auto legend_line = [&](const std::string& sample, const std::string& text) {
        constexpr double font_size = 12, line_height = 15;
        add(sample);
        const double room = PlotFrame::width - kTextMargin - (legend_x + 32);
        for (const std::string& line : wrapped_lines(text, room, font_size)) {
            add("<text x=\"" + two_decimals(legend_x + 32) + "\" y=\"" + two_decimals(legend_y + 4) + "\">" +
                xml_escaped(line) + "</text>\n");
            legend_y += line_height;
        }
        legend_y += 22 - line_height;
    };
    add("<g class=\"legend\">\n");
    index = 0;
    for (const MethodTrace* trace : comparison.traces()) {
        const std::string colour = kMethodColours[index++];
        const std::string count = std::to_string(trace->change_norms.iterations());
        const std::string outcome = trace->change_norms.empty()                 ? "no iteration"
                                    : trace->end == IterationEnd::tolerance_met ? "TOL met at iteration " + count
                                    : trace->end == IterationEnd::diverged      ? "diverged at iteration " + count
                                                                                : "limit reached at " + count;
        legend_line("<line x1=\"" + two_decimals(legend_x) + "\" y1=\"" + two_decimals(legend_y) + "\" x2=\"" +
                        two_decimals(legend_x + 24) + "\" y2=\"" + two_decimals(legend_y) + "\" stroke=\"" + colour +
                        "\" stroke-width=\"1.5\"/>\n",
                    trace_name(*trace) + ": " + outcome);
    }
    legend_line("<line x1=\"" + two_decimals(legend_x) + "\" y1=\"" + two_decimals(legend_y) + "\" x2=\"" +
                    two_decimals(legend_x + 24) + "\" y2=\"" + two_decimals(legend_y) +
                    "\" stroke=\"black\" stroke-width=\"1.5\" stroke-dasharray=\"1.5 3\"/>\n",
                "||B - A x||, same norm");
    // A method that met TOL with an iterate that does not solve the system.
    for (const MethodTrace* trace : comparison.traces())
        if (trace->end == IterationEnd::tolerance_met && trace->last_residual) {
            const double ratio = trace->last_residual->relative_in(comparison.criterion);
            if (ratio >= kLargeRelativeResidual)
                legend_line("", trace_name(*trace) + ": but ||B - A x|| is " +
                                    (std::isinf(ratio) ? "not 0 while B is 0" : percentage_text(ratio) + " of ||B||"));
        }
    legend_line("<circle cx=\"" + two_decimals(legend_x + 12) + "\" cy=\"" + two_decimals(legend_y) +
                    "\" r=\"6.00\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n",
                "last iteration");
    if (on_log_axis(tol))
        legend_line("<line x1=\"" + two_decimals(legend_x) + "\" y1=\"" + two_decimals(legend_y) + "\" x2=\"" +
                        two_decimals(legend_x + 24) + "\" y2=\"" + two_decimals(legend_y) +
                        "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n",
                    "TOL = " + format_value(comparison.TOL));
    else
        legend_line("", "TOL = " + format_value(comparison.TOL) + " (not drawn)");
    if (any_zero)
        legend_line("<rect x=\"" + two_decimals(legend_x + 8.5) + "\" y=\"" + two_decimals(legend_y - 3.5) +
                        "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"black\"/>\n",
                    "change exactly 0 (bottom edge)");
    if (any_not_a_number)
        legend_line("<path d=\"M" + two_decimals(legend_x + 8) + "," + two_decimals(legend_y - 4) + " L" +
                        two_decimals(legend_x + 16) + "," + two_decimals(legend_y + 4) + " M" +
                        two_decimals(legend_x + 8) + "," + two_decimals(legend_y + 4) + " L" +
                        two_decimals(legend_x + 16) + "," + two_decimals(legend_y - 4) +
                        "\" stroke=\"black\" stroke-width=\"1.5\"/>\n",
                    "change not a number or overflowed (top edge)");
    legend_line("", std::string(comparison.criterion == StoppingCriterion::infinity_norm ? "criterion 1: " : "criterion 2: ") + norm_name +
                        (comparison.relative ? ", relative to X(k)" : ""));
    if (!comparison.start_file.empty()) legend_line("", "X(0) from " + comparison.start_file);
    legend_line("", "MAXIT = " + format_value(comparison.MAXIT));
    for (const std::string& line : comparison.screening_notes) legend_line("", line);
    add("</g>\n");
    add("</svg>\n");
    return svg;
}

}  // namespace itersolve
