#include "plot/convergence_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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
        const double t = (std::log10(v) - lowest_decade) / static_cast<double>(highest_decade - lowest_decade);
        return bottom - (bottom - top) * std::clamp(t, 0.0, 1.0);
    }
};

PlotFrame frame_for(const ConvergenceComparison& comparison) {
    PlotFrame f;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    bool any_zero = false;
    for (const MethodTrace* t : {&comparison.gauss_seidel, &comparison.jacobi}) {
        f.last_iteration = std::max<std::int32_t>(f.last_iteration, static_cast<std::int32_t>(t->change_norms.size()));
        for (const double v : t->change_norms) {
            if (v == 0.0) any_zero = true;
            if (!on_log_axis(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const double tol = static_cast<double>(comparison.TOL);
    if (on_log_axis(tol)) {
        lo = std::min(lo, tol);
        hi = std::max(hi, tol);
    }
    if (hi > 0.0) {
        f.lowest_decade = static_cast<int>(std::floor(std::log10(lo)));
        f.highest_decade = static_cast<int>(std::ceil(std::log10(hi)));
    }
    // Room below the smallest value, so that a zero (drawn at the bottom
    // edge) is never confused with a value lying on it.
    if (any_zero) --f.lowest_decade;
    if (f.highest_decade <= f.lowest_decade) f.highest_decade = f.lowest_decade + 1;
    return f;
}

const char* const kMethodColours[] = {"#1f5fa8", "#c0392b"};

}  // namespace

std::string convergence_svg(const ConvergenceComparison& comparison) {
    const PlotFrame f = frame_for(comparison);
    std::string svg;
    auto add = [&svg](const std::string& text) { svg += text; };
    const std::string W = two_decimals(PlotFrame::width), H = two_decimals(PlotFrame::height);
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "\" height=\"" + H + "\" viewBox=\"0 0 " + W +
        " " + H + "\" font-family=\"sans-serif\" font-size=\"12\">\n");
    add("<rect x=\"0\" y=\"0\" width=\"" + W + "\" height=\"" + H + "\" fill=\"white\"/>\n");
    const std::string norm_name = comparison.CRITERION == '1' ? "infinity norm" : "Euclidean norm";
    add("<text x=\"" + two_decimals((PlotFrame::left + PlotFrame::right) / 2) +
        "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">" +
        xml_escaped("Convergence on " + comparison.data_name + " (N = " + std::to_string(comparison.n) + ")") + "</text>\n");

    // Axes, grid and tick labels.
    add("<g class=\"axes\" stroke=\"black\" fill=\"none\">\n");
    add("<rect x=\"" + two_decimals(PlotFrame::left) + "\" y=\"" + two_decimals(PlotFrame::top) + "\" width=\"" +
        two_decimals(PlotFrame::right - PlotFrame::left) + "\" height=\"" + two_decimals(PlotFrame::bottom - PlotFrame::top) + "\"/>\n");
    add("</g>\n");
    const int decades = f.highest_decade - f.lowest_decade;
    const int decade_step = std::max(1, (decades + 9) / 10);
    add("<g class=\"y-ticks\" font-size=\"11\">\n");
    for (int d = f.lowest_decade; d <= f.highest_decade; d += decade_step) {
        const double y = f.y(std::pow(10.0, d));
        add("<line x1=\"" + two_decimals(PlotFrame::left) + "\" y1=\"" + two_decimals(y) + "\" x2=\"" + two_decimals(PlotFrame::right) +
            "\" y2=\"" + two_decimals(y) + "\" stroke=\"#dddddd\"/>\n");
        add("<text x=\"" + two_decimals(PlotFrame::left - 6) + "\" y=\"" + two_decimals(y + 4) + "\" text-anchor=\"end\">1e" +
            std::to_string(d) + "</text>\n");
    }
    add("</g>\n");
    std::int32_t x_step = 1;
    // The smallest of 1, 2, 5, 10, 20, 50, ... that gives at most 10 steps.
    for (std::int32_t p = 1; p <= 100000000; p *= 10) {
        bool done = false;
        for (const std::int32_t m : {1, 2, 5}) {
            if (static_cast<std::int64_t>(m) * p * 10 >= f.last_iteration - 1) {
                x_step = m * p;
                done = true;
                break;
            }
        }
        if (done) break;
    }
    add("<g class=\"x-ticks\" font-size=\"11\">\n");
    for (std::int64_t k = 1; k <= f.last_iteration; k += (k == 1 && x_step > 1 ? x_step - 1 : x_step)) {
        const double x = f.x(static_cast<std::int32_t>(k));
        add("<line x1=\"" + two_decimals(x) + "\" y1=\"" + two_decimals(PlotFrame::bottom) + "\" x2=\"" + two_decimals(x) + "\" y2=\"" +
            two_decimals(PlotFrame::bottom + 5) + "\" stroke=\"black\"/>\n");
        add("<text x=\"" + two_decimals(x) + "\" y=\"" + two_decimals(PlotFrame::bottom + 18) + "\" text-anchor=\"middle\">" +
            std::to_string(k) + "</text>\n");
    }
    add("</g>\n");
    add("<text x=\"" + two_decimals((PlotFrame::left + PlotFrame::right) / 2) + "\" y=\"" + two_decimals(PlotFrame::bottom + 40) +
        "\" text-anchor=\"middle\">iteration</text>\n");
    const double mid_y = (PlotFrame::top + PlotFrame::bottom) / 2;
    add("<text x=\"24\" y=\"" + two_decimals(mid_y) + "\" text-anchor=\"middle\" transform=\"rotate(-90 24 " +
        two_decimals(mid_y) + ")\">" + xml_escaped(norm_name + " of the change between iterates") + "</text>\n");

    // The tolerance.
    const double tol = static_cast<double>(comparison.TOL);
    if (on_log_axis(tol)) {
        const double y = f.y(tol);
        add("<line class=\"tolerance\" x1=\"" + two_decimals(PlotFrame::left) + "\" y1=\"" + two_decimals(y) + "\" x2=\"" +
            two_decimals(PlotFrame::right) + "\" y2=\"" + two_decimals(y) + "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n");
    }

    // One polyline per method, its special points and its last iteration.
    bool any_zero = false, any_other = false;
    int index = 0;
    for (const MethodTrace* t : {&comparison.gauss_seidel, &comparison.jacobi}) {
        const std::string colour = kMethodColours[index++];
        const std::string method = method_name(t->method);
        std::string points, norms;
        for (std::size_t i = 0; i < t->change_norms.size(); ++i) {
            const double v = t->change_norms[i];
            if (i) {
                points += ' ';
                norms += ' ';
            }
            points += two_decimals(f.x(static_cast<std::int32_t>(i + 1)));
            points += ',';
            points += two_decimals(f.y(v));
            norms += exact_decimal(v);
        }
        add("<polyline class=\"trace\" data-method=\"" + method + "\" data-norms=\"" + norms +
            "\" points=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n");
        for (std::size_t i = 0; i < t->change_norms.size(); ++i) {
            const double v = t->change_norms[i];
            if (on_log_axis(v)) continue;
            const double x = f.x(static_cast<std::int32_t>(i + 1)), y = f.y(v);
            if (v == 0.0) {
                any_zero = true;
                add("<rect class=\"zero-change\" x=\"" + two_decimals(x - 3.5) + "\" y=\"" + two_decimals(y - 3.5) +
                    "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"" + colour + "\"/>\n");
            } else {
                any_other = true;
                add("<path class=\"no-number\" d=\"M" + two_decimals(x - 4) + "," + two_decimals(y - 4) + " L" + two_decimals(x + 4) +
                    "," + two_decimals(y + 4) + " M" + two_decimals(x - 4) + "," + two_decimals(y + 4) + " L" + two_decimals(x + 4) + "," +
                    two_decimals(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n");
            }
        }
        if (!t->change_norms.empty()) {
            const std::int32_t last = static_cast<std::int32_t>(t->change_norms.size());
            const double x = f.x(last), y = f.y(t->change_norms.back());
            add("<circle class=\"stop\" data-method=\"" + method + "\" data-iteration=\"" +
                std::to_string(last) + "\" cx=\"" + two_decimals(x) + "\" cy=\"" + two_decimals(y) +
                "\" r=\"6.00\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n");
        }
    }

    // Legend.
    double ly = PlotFrame::top + 6;
    const double lx = PlotFrame::right + 20;
    auto legend_line = [&](const std::string& sample, const std::string& text) {
        add(sample);
        add("<text x=\"" + two_decimals(lx + 32) + "\" y=\"" + two_decimals(ly + 4) + "\">" + xml_escaped(text) + "</text>\n");
        ly += 22;
    };
    add("<g class=\"legend\">\n");
    index = 0;
    for (const MethodTrace* t : {&comparison.gauss_seidel, &comparison.jacobi}) {
        const std::string colour = kMethodColours[index++];
        const std::string count = std::to_string(t->change_norms.size());
        const std::string outcome = t->change_norms.empty()  ? "no iteration"
                                    : t->tolerance_met ? "TOL met at iteration " + count
                                                       : "limit reached at " + count;
        legend_line("<line x1=\"" + two_decimals(lx) + "\" y1=\"" + two_decimals(ly) + "\" x2=\"" + two_decimals(lx + 24) +
                        "\" y2=\"" + two_decimals(ly) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n",
                    std::string(method_name(t->method)) + ": " + outcome);
    }
    legend_line("<circle cx=\"" + two_decimals(lx + 12) + "\" cy=\"" + two_decimals(ly) +
                    "\" r=\"6.00\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n",
                "last iteration");
    if (on_log_axis(tol))
        legend_line("<line x1=\"" + two_decimals(lx) + "\" y1=\"" + two_decimals(ly) + "\" x2=\"" + two_decimals(lx + 24) + "\" y2=\"" +
                        two_decimals(ly) + "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n",
                    "TOL = " + format_value(comparison.TOL));
    else
        legend_line("", "TOL = " + format_value(comparison.TOL) + " (not drawn)");
    if (any_zero)
        legend_line("<rect x=\"" + two_decimals(lx + 8.5) + "\" y=\"" + two_decimals(ly - 3.5) +
                        "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"black\"/>\n",
                    "change exactly 0 (bottom edge)");
    if (any_other)
        legend_line("<path d=\"M" + two_decimals(lx + 8) + "," + two_decimals(ly - 4) + " L" + two_decimals(lx + 16) + "," +
                        two_decimals(ly + 4) + " M" + two_decimals(lx + 8) + "," + two_decimals(ly + 4) + " L" + two_decimals(lx + 16) + "," +
                        two_decimals(ly - 4) + "\" stroke=\"black\" stroke-width=\"1.5\"/>\n",
                    "no numeric change (top edge)");
    legend_line("", "criterion " + std::string(1, comparison.CRITERION) + ": " + norm_name);
    legend_line("", "MAXIT = " + format_value(comparison.MAXIT));
    for (const std::string& line : comparison.screening_notes) legend_line("", line);
    add("</g>\n");
    add("</svg>\n");
    return svg;
}


}  // namespace itersolve
