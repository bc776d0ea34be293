/*
 * Draws, as an SVG picture, how Gauss-Seidel and Jacobi converge on one linear system: it reads
 * the system, screens its matrix, runs both method routines, and plots, for each iteration, the
 * norm of the change between successive iterates. trace_convergence gathers a ConvergenceRun,
 * holding the screening messages and one ConvergenceTrace per method. It captures each routine's
 * console output in memory and recomputes the changes from the iterates the routine stored.
 * convergence_svg then fits a Frame to those changes and TOL and lays out the text. itplot_main
 * parses the arguments, runs both steps and writes the file, returning 2 for bad arguments and 1
 * for a failed run.
 */
#include "plot/convergence_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "screening/screen_matrix.hpp"
#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"
#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"
#include "recio/record_reader.hpp"
#include "recio/record_writer.hpp"
#include "run/run_stop.hpp"
#include "solver/data_file.hpp"

#ifndef ITERSOLVE_VERSION
#error "ITERSOLVE_VERSION must be defined by the build"
#endif

namespace itersolve {
namespace {

// Splits console text into its records.
std::vector<std::string> records_of(const std::string& text) {
    // An empty text gives no records. A final newline ends the last record without adding an empty
    // one: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle record.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The routine leaves iterate k in row k-1 of the MAXIT x n array X, and sets ITER to how many
// iterates it stored; the changes are rebuilt from those rows. The change of iterate 1 is measured
// against the zero vector.
ConvergenceTrace trace_method(const char* name, MethodRoutine routine, const float* A, const float* B,
                              std::int64_t n, float TOL, std::int32_t MAXIT, char CRITERION, ArrayAllocator& memory) {
    ConvergenceTrace trace;
    trace.method = name;
    RealArray X;
    // X holds every iterate, so its size grows with MAXIT as well as n; a failed allocation ends
    // the run through stop_run.
    if (!allocate_with_status(memory, X, MAXIT, n)) stop_run("Cannot allocate memory.");
    std::int32_t ITER = 0;
    {
        // The sink and writer live only in this block; flush moves any buffered output into
        // trace.console before they are destroyed.
        MemorySink sink(trace.console);
        RecordWriter console(sink, "console output");
        MethodServices services{console, memory};
        // The order was read as a 32-bit integer, so it fits the routine's N.
        routine(services, A, B, static_cast<std::int32_t>(n), TOL, MAXIT, CRITERION, X.data(), ITER);
        console.flush();
    }
    RealArray DIFF = allocate_or_stop(memory, n);
    RealArray DIFFSQ = allocate_or_stop(memory, n);
    RealArray previous = allocate_or_stop(memory, n);  // X(0): the zero vector
    for (std::int32_t k = 1; k <= ITER; ++k) {
        const float* Xk = X.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n);
        // DIFF is the previous iterate minus this one, which is what both norms and the stopping
        // test are given.
        for (std::int64_t j = 0; j < n; ++j) DIFF[static_cast<std::size_t>(j)] = previous[static_cast<std::size_t>(j)] - Xk[j];
        // Criterion '1' takes the infinity norm (a float, widened); any other value takes the
        // Euclidean norm.
        trace.change.push_back(CRITERION == '1' ? static_cast<double>(infinity_norm_of_change(DIFF.data(), n))
                                                : euclidean_norm_of_change(DIFF.data(), DIFFSQ.data(), n));
        // Only the last iterate's test is recorded, from the same DIFF and DIFFSQ its change was
        // measured with; the legend uses it to tell a TOL stop from a MAXIT stop.
        if (k == ITER) trace.tolerance_met = stopping_test_passed(CRITERION, TOL, DIFF.data(), DIFFSQ.data(), n);
        // This iterate becomes the reference for the next one's change.
        std::copy(Xk, Xk + n, previous.data());
    }
    return trace;
}

// ---- SVG text

std::string escaped(const std::string& text) {
    // Replaces the five characters that have meaning in XML markup with entities, and any byte
    // below 0x20 (tab and newline included) with '?'. Bytes 0x80 and up pass unchanged, so
    // multi-byte UTF-8 names survive.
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

// Two fixed decimals for every coordinate: 90 gives "90.00".
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A measured change, exactly: shortest decimal form for the NaN and
// infinities, 17 significant digits otherwise (a double reads back exactly).
std::string exact_text(double v) {
    // Both +0 and -0 give "0". The 17 significant digits make 0.1 come out as
    // "0.10000000000000001", which reads back as the same double.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0.0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Only finite positive values have a logarithm to draw. Zeros and values that are not finite get
// their own markers at an edge instead.
bool plottable(double v) { return std::isfinite(v) && v > 0.0; }

// The fixed layout in SVG units: the plot area runs from left to right and from top to bottom, and
// the legend sits right of it. frame_for fills in the decade range of the log axis and the last
// iteration x_max.
struct Frame {
    static constexpr double width = 860, height = 460;
    static constexpr double left = 90, right = 540, top = 50, bottom = 390;
    int lo_decade = -3, hi_decade = 0;
    std::int32_t x_max = 2;

    // Maps iteration 1 to left and x_max to right linearly; x_max is at least 2, so the divisor is
    // never zero. With x_max 51, iteration 26 lands at 90 + 450 * 25 / 50 = 315.
    double x(std::int32_t k) const {
        return left + (right - left) * static_cast<double>(k - 1) / static_cast<double>(x_max - 1);
    }
    // Zero goes to the bottom edge, anything not plottable to the top edge.
    double y(double v) const {
        if (v == 0.0) return bottom;
        if (!plottable(v)) return top;
        // The position within the decade range, clamped so values outside it sit on an edge. With
        // decades -3 to 0, v = 1e-2 gives t = 1/3 and y = 390 - 340 / 3, about 276.67.
        const double t = (std::log10(v) - lo_decade) / static_cast<double>(hi_decade - lo_decade);
        return bottom - (bottom - top) * std::clamp(t, 0.0, 1.0);
    }
};

// The x axis reaches the longer trace, or iteration 2 at least. The decades run from the floor of
// log10 of the smallest plottable value, TOL included, to the ceiling of the largest: values from
// 3e-5 to 0.4 with TOL 1e-3 give -5 to 0. With nothing plottable the defaults -3 to 0 stay.
Frame frame_for(const ConvergenceRun& run) {
    Frame f;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    bool any_zero = false;
    for (const ConvergenceTrace* t : {&run.gauss, &run.jacobi}) {
        f.x_max = std::max<std::int32_t>(f.x_max, static_cast<std::int32_t>(t->change.size()));
        for (const double v : t->change) {
            if (v == 0.0) any_zero = true;
            if (!plottable(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const double tol = static_cast<double>(run.TOL);
    if (plottable(tol)) {
        lo = std::min(lo, tol);
        hi = std::max(hi, tol);
    }
    // hi is above 0 only when some value was plottable; otherwise lo is still infinite and has no
    // decade.
    if (hi > 0.0) {
        f.lo_decade = static_cast<int>(std::floor(std::log10(lo)));
        f.hi_decade = static_cast<int>(std::ceil(std::log10(hi)));
    }
    // Room below the smallest value, so that a zero (drawn at the bottom
    // edge) is never confused with a value lying on it.
    if (any_zero) --f.lo_decade;
    // Keeps at least one decade, so y never divides by zero: values all exactly 1e-3 give floor =
    // ceil = -3, and hi becomes -2.
    if (f.hi_decade <= f.lo_decade) f.hi_decade = f.lo_decade + 1;
    return f;
}

// Taken in the order the traces are visited, Gauss-Seidel first, then Jacobi.
const char* const kColours[] = {"#1f5fa8", "#c0392b"};

}  // namespace

// Gauss-Seidel is traced before Jacobi, on the same A and B. A stop raised while screening gets
// the data file's name put in front of its message before it is rethrown; other stops pass through
// unchanged.
ConvergenceRun trace_convergence(ByteSource& data, const std::string& data_name, float TOL, std::int32_t MAXIT,
                                 char CRITERION, ArrayAllocator& memory) {
    ConvergenceRun run;
    run.data_name = data_name;
    run.TOL = TOL;
    run.MAXIT = MAXIT;
    run.CRITERION = CRITERION;
    RecordReader reader(data, data_name, "end of file");
    const std::int64_t n = read_order(reader);
    run.n = n;
    RealArray A, B;
    // B is requested first, as n x 1, then A as n x n; if either fails, the run ends.
    if (!allocate_with_status(memory, B, n, 1) || !allocate_with_status(memory, A, n, n))
        stop_run("Cannot allocate memory.");
    read_system(reader, n, A.data(), B.data());

    std::string screening;
    {
        MemorySink sink(screening);
        RecordWriter console(sink, "console output");
        try {
            screen_matrix(console, memory, A.data(), n, ScreeningKind::reduced);
        } catch (RunStop& stop) {
            stop.message = data_name + ": " + stop.message;
            throw;
        }
        console.flush();
    }
    run.screening = records_of(screening);
    run.gauss = trace_method("Gauss-Seidel", gauss_seidel, A.data(), B.data(), n, TOL, MAXIT, CRITERION, memory);
    run.jacobi = trace_method("Jacobi", jacobi, A.data(), B.data(), n, TOL, MAXIT, CRITERION, memory);
    return run;
}

// Builds the whole picture as one string. Every iteration of a trace gets a polyline point,
// including values that are not plottable, which sit at an edge, so points and data-norms keep one
// entry per iteration.
std::string convergence_svg(const ConvergenceRun& run) {
    const Frame f = frame_for(run);
    std::string s;
    auto add = [&s](const std::string& text) { s += text; };
    const std::string W = fixed2(Frame::width), H = fixed2(Frame::height);
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "\" height=\"" + H + "\" viewBox=\"0 0 " + W +
        " " + H + "\" font-family=\"sans-serif\" font-size=\"12\">\n");
    add("<rect x=\"0\" y=\"0\" width=\"" + W + "\" height=\"" + H + "\" fill=\"white\"/>\n");
    const std::string norm_name = run.CRITERION == '1' ? "infinity norm" : "Euclidean norm";
    add("<text x=\"" + fixed2((Frame::left + Frame::right) / 2) +
        "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">" +
        escaped("Convergence on " + run.data_name + " (N = " + std::to_string(run.n) + ")") + "</text>\n");

    // Axes, grid and tick labels.
    add("<g class=\"axes\" stroke=\"black\" fill=\"none\">\n");
    add("<rect x=\"" + fixed2(Frame::left) + "\" y=\"" + fixed2(Frame::top) + "\" width=\"" +
        fixed2(Frame::right - Frame::left) + "\" height=\"" + fixed2(Frame::bottom - Frame::top) + "\"/>\n");
    add("</g>\n");
    const int decades = f.hi_decade - f.lo_decade;
    // Keeps the decade labels to about ten: the step is the decade count divided by 10, rounded
    // up, so 23 decades give a step of 3.
    const int decade_step = std::max(1, (decades + 9) / 10);
    add("<g class=\"y-ticks\" font-size=\"11\">\n");
    for (int d = f.lo_decade; d <= f.hi_decade; d += decade_step) {
        const double y = f.y(std::pow(10.0, d));
        add("<line x1=\"" + fixed2(Frame::left) + "\" y1=\"" + fixed2(y) + "\" x2=\"" + fixed2(Frame::right) +
            "\" y2=\"" + fixed2(y) + "\" stroke=\"#dddddd\"/>\n");
        add("<text x=\"" + fixed2(Frame::left - 6) + "\" y=\"" + fixed2(y + 4) + "\" text-anchor=\"end\">1e" +
            std::to_string(d) + "</text>\n");
    }
    add("</g>\n");
    std::int32_t x_step = 1;
    // The smallest of 1, 2, 5, 10, 20, 50, ... that gives at most 10 steps.
    for (std::int32_t p = 1; p <= 100000000; p *= 10) {
        bool done = false;
        for (const std::int32_t m : {1, 2, 5}) {
            if (static_cast<std::int64_t>(m) * p * 10 >= f.x_max - 1) {
                x_step = m * p;
                done = true;
                break;
            }
        }
        if (done) break;
    }
    add("<g class=\"x-ticks\" font-size=\"11\">\n");
    // The first tick is at 1 and later ones fall on multiples of the step. With step 5 the first
    // increment is 4, giving 1, 5, 10, ..., 50.
    for (std::int64_t k = 1; k <= f.x_max; k += (k == 1 && x_step > 1 ? x_step - 1 : x_step)) {
        const double x = f.x(static_cast<std::int32_t>(k));
        add("<line x1=\"" + fixed2(x) + "\" y1=\"" + fixed2(Frame::bottom) + "\" x2=\"" + fixed2(x) + "\" y2=\"" +
            fixed2(Frame::bottom + 5) + "\" stroke=\"black\"/>\n");
        add("<text x=\"" + fixed2(x) + "\" y=\"" + fixed2(Frame::bottom + 18) + "\" text-anchor=\"middle\">" +
            std::to_string(k) + "</text>\n");
    }
    add("</g>\n");
    add("<text x=\"" + fixed2((Frame::left + Frame::right) / 2) + "\" y=\"" + fixed2(Frame::bottom + 40) +
        "\" text-anchor=\"middle\">iteration</text>\n");
    const double mid_y = (Frame::top + Frame::bottom) / 2;
    add("<text x=\"24\" y=\"" + fixed2(mid_y) + "\" text-anchor=\"middle\" transform=\"rotate(-90 24 " +
        fixed2(mid_y) + ")\">" + escaped(norm_name + " of the change between iterates") + "</text>\n");

    // The tolerance.
    const double tol = static_cast<double>(run.TOL);
    // frame_for included a plottable TOL in the decade range, so this line falls inside the plot
    // area.
    if (plottable(tol)) {
        const double y = f.y(tol);
        add("<line class=\"tolerance\" x1=\"" + fixed2(Frame::left) + "\" y1=\"" + fixed2(y) + "\" x2=\"" +
            fixed2(Frame::right) + "\" y2=\"" + fixed2(y) + "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n");
    }

    // One polyline per method, its special points and its last iteration.
    bool any_zero = false, any_other = false;
    int index = 0;
    for (const ConvergenceTrace* t : {&run.gauss, &run.jacobi}) {
        const std::string colour = kColours[index++];
        std::string points, norms;
        for (std::size_t i = 0; i < t->change.size(); ++i) {
            const double v = t->change[i];
            if (i) {
                points += ' ';
                norms += ' ';
            }
            points += fixed2(f.x(static_cast<std::int32_t>(i + 1)));
            points += ',';
            points += fixed2(f.y(v));
            // Kept in full precision so that the exact changes can be read back from the file,
            // beyond what the drawn points show.
            norms += exact_text(v);
        }
        add("<polyline class=\"trace\" data-method=\"" + escaped(t->method) + "\" data-norms=\"" + norms +
            "\" points=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n");
        // A zero gets a square at the bottom edge; a NaN or infinity gets a cross at the top edge.
        for (std::size_t i = 0; i < t->change.size(); ++i) {
            const double v = t->change[i];
            if (plottable(v)) continue;
            const double x = f.x(static_cast<std::int32_t>(i + 1)), y = f.y(v);
            if (v == 0.0) {
                any_zero = true;
                add("<rect class=\"zero-change\" x=\"" + fixed2(x - 3.5) + "\" y=\"" + fixed2(y - 3.5) +
                    "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"" + colour + "\"/>\n");
            } else {
                any_other = true;
                add("<path class=\"no-number\" d=\"M" + fixed2(x - 4) + "," + fixed2(y - 4) + " L" + fixed2(x + 4) +
                    "," + fixed2(y + 4) + " M" + fixed2(x - 4) + "," + fixed2(y + 4) + " L" + fixed2(x + 4) + "," +
                    fixed2(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n");
            }
        }
        // The ring marks the last iteration even when its value is not plottable; it then sits at
        // the same edge as that value's marker.
        if (!t->change.empty()) {
            const std::int32_t last = static_cast<std::int32_t>(t->change.size());
            const double x = f.x(last), y = f.y(t->change.back());
            add("<circle class=\"stop\" data-method=\"" + escaped(t->method) + "\" data-iteration=\"" +
                std::to_string(last) + "\" cx=\"" + fixed2(x) + "\" cy=\"" + fixed2(y) +
                "\" r=\"6.00\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n");
        }
    }

    // Legend.
    double ly = Frame::top + 6;
    // The legend starts right of the plot area, and each legend_line moves 22 units down.
    const double lx = Frame::right + 20;
    auto legend_line = [&](const std::string& sample, const std::string& text) {
        add(sample);
        add("<text x=\"" + fixed2(lx + 32) + "\" y=\"" + fixed2(ly + 4) + "\">" + escaped(text) + "</text>\n");
        ly += 22;
    };
    add("<g class=\"legend\">\n");
    index = 0;
    for (const ConvergenceTrace* t : {&run.gauss, &run.jacobi}) {
        const std::string colour = kColours[index++];
        const std::string count = std::to_string(t->change.size());
        // An empty trace says "no iteration"; otherwise tolerance_met decides between a TOL stop
        // and reaching the limit.
        const std::string outcome = t->change.empty()  ? "no iteration"
                                    : t->tolerance_met ? "TOL met at iteration " + count
                                                       : "limit reached at " + count;
        legend_line("<line x1=\"" + fixed2(lx) + "\" y1=\"" + fixed2(ly) + "\" x2=\"" + fixed2(lx + 24) +
                        "\" y2=\"" + fixed2(ly) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n",
                    t->method + ": " + outcome);
    }
    legend_line("<circle cx=\"" + fixed2(lx + 12) + "\" cy=\"" + fixed2(ly) +
                    "\" r=\"6.00\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n",
                "last iteration");
    // A zero or negative TOL cannot be drawn on the log axis, so the legend names it as not drawn
    // (--tol already rejects values that are not finite).
    if (plottable(tol))
        legend_line("<line x1=\"" + fixed2(lx) + "\" y1=\"" + fixed2(ly) + "\" x2=\"" + fixed2(lx + 24) + "\" y2=\"" +
                        fixed2(ly) + "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n",
                    "TOL = " + format_value(run.TOL));
    else
        legend_line("", "TOL = " + format_value(run.TOL) + " (not drawn)");
    // These two legend lines appear only when such a marker was drawn for either method.
    if (any_zero)
        legend_line("<rect x=\"" + fixed2(lx + 8.5) + "\" y=\"" + fixed2(ly - 3.5) +
                        "\" width=\"7.00\" height=\"7.00\" fill=\"white\" stroke=\"black\"/>\n",
                    "change exactly 0 (bottom edge)");
    if (any_other)
        legend_line("<path d=\"M" + fixed2(lx + 8) + "," + fixed2(ly - 4) + " L" + fixed2(lx + 16) + "," +
                        fixed2(ly + 4) + " M" + fixed2(lx + 8) + "," + fixed2(ly + 4) + " L" + fixed2(lx + 16) + "," +
                        fixed2(ly - 4) + "\" stroke=\"black\" stroke-width=\"1.5\"/>\n",
                    "no numeric change (top edge)");
    legend_line("", "criterion " + std::string(1, run.CRITERION) + ": " + norm_name);
    legend_line("", "MAXIT = " + format_value(run.MAXIT));
    // The screening messages close the legend, one line each, unwrapped.
    for (const std::string& line : run.screening) legend_line("", line);
    add("</g>\n");
    add("</svg>\n");
    return s;
}

// ---- the command

namespace {

const char kUsage[] =
    "Usage: itplot DATAFILE [--tol TOL] [--maxit MAXIT] [--criterion 1|2] [-o FILE]\n"
    "Draw how Gauss-Seidel and Jacobi converge on one system, as an SVG picture.\n\n"
    "Reads   DATAFILE, in the format of Input.dat: N on the first line, then the\n"
    "        N rows of A (each starting on a new line), then the N values of B,\n"
    "        one per line.\n"
    "Runs    both methods from the zero vector, exactly as the solver programs do,\n"
    "        and plots for every iteration the chosen norm of the change between\n"
    "        successive iterates on a logarithmic axis, with TOL as a dashed line\n"
    "        and the last iteration of each method ringed.\n"
    "Writes  the picture to FILE.\n\n"
    "Options:\n"
    "  --tol TOL          tolerance of the stopping test (default 1E-3)\n"
    "  --maxit MAXIT      largest number of iterations, at least 1 (default 50)\n"
    "  --criterion 1|2    1: infinity norm, 2: Euclidean norm (default 1)\n"
    "  -o, --output FILE  the picture to write (default convergence.svg)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n\n"
    "Exit status: 0 when the picture was written, 1 when the data file cannot be\n"
    "read or screened or the picture cannot be written, 2 for a bad argument.\n";

// Carries a bad-argument message out of the parsing loop to the handler that returns status 2.
struct UsageError {
    std::string message;
};

void put(ByteSink& sink, const std::string& text) { sink.write(text.data(), text.size()); }

}  // namespace

// All arguments are parsed before any is acted on. So --help or --version anywhere in the list
// wins over a missing data file, but not over a bad option, which throws as soon as it is met.
// Help is checked before version.
int itplot_main(const std::vector<std::string>& args, FileSystem& files, ByteSink& out, ByteSink& err) {
    float TOL = 1e-3f;
    std::int32_t MAXIT = 50;
    char CRITERION = '1';
    std::string output = "convergence.svg";
    std::optional<std::string> data_name;
    try {
        bool help = false, version = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string arg = args[i];
            std::optional<std::string> value;
            // Only "--" options split at the first '='. A value given this way is used even when
            // empty, and it turns --help=x or --version=x into an unrecognized option.
            if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
                value = arg.substr(arg.find('=') + 1);
                arg = arg.substr(0, arg.find('='));
            }
            // Takes the next argument as it stands, even one starting with '-', so "--tol -1"
            // reads -1.
            auto take_value = [&]() -> std::string {
                if (value) return *value;
                if (i + 1 >= args.size()) throw UsageError{"option '" + arg + "' needs a value"};
                return args[++i];
            };
            if (arg == "--help" && !value) {
                help = true;
            } else if (arg == "--version" && !value) {
                version = true;
            } else if (arg == "--tol") {
                const std::string v = take_value();
                // Zero and negative values pass this check; the picture then leaves out the TOL
                // line.
                if (parse_real(v, TOL) != ParseStatus::ok || !std::isfinite(TOL))
                    throw UsageError{"--tol: expected a finite real, found " + quoted_for_message(v)};
            } else if (arg == "--maxit") {
                const std::string v = take_value();
                if (parse_integer(v, MAXIT) != ParseStatus::ok || MAXIT < 1)
                    throw UsageError{"--maxit: expected an integer of at least 1, found " + quoted_for_message(v)};
            } else if (arg == "--criterion") {
                const std::string v = take_value();
                if (v != "1" && v != "2") throw UsageError{"--criterion: expected 1 or 2, found " + quoted_for_message(v)};
                CRITERION = v[0];
            } else if (arg == "-o" || arg == "--output") {
                output = take_value();
                if (output.empty()) throw UsageError{"the picture's file name is empty"};
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw UsageError{"unrecognized option " + quoted_for_message(arg)};
            } else if (data_name) {
                throw UsageError{"unexpected argument " + quoted_for_message(arg) + " after the data file"};
            } else {
                data_name = arg;
            }
        }
        if (help) {
            put(out, kUsage);
            return 0;
        }
        if (version) {
            put(out, std::string("itplot ") + ITERSOLVE_VERSION + "\n");
            return 0;
        }
        if (!data_name) throw UsageError{"no data file given"};
    } catch (const UsageError& e) {
        put(err, "itplot: " + e.message + "\nTry 'itplot --help'.\n");
        return 2;
    }

    std::string picture;
    // RunStop and bad_alloc during reading, screening or drawing give status 1. The output is
    // opened only after the picture is built, so a failed run never opens it.
    try {
        std::unique_ptr<ByteSource> data = files.open_read(*data_name);
        if (!data) stop_run(*data_name + ": cannot open for reading");
        ArrayAllocator memory;
        const ConvergenceRun run = trace_convergence(*data, *data_name, TOL, MAXIT, CRITERION, memory);
        // The screening messages also go to the error stream, each prefixed like the other
        // diagnostics.
        for (const std::string& line : run.screening) put(err, "itplot: " + line + "\n");
        picture = convergence_svg(run);
    } catch (const RunStop& stop) {
        put(err, "itplot: " + stop.message + "\n");
        return 1;
    } catch (const std::bad_alloc&) {
        put(err, "itplot: Cannot allocate memory.\n");
        return 1;
    }
    std::unique_ptr<ByteSink> sink = files.open_write(output);
    if (!sink) {
        put(err, "itplot: " + output + ": cannot open for writing\n");
        return 1;
    }
    // The sink's own error text is reported with the file name.
    if (!sink->write(picture.data(), picture.size())) {
        put(err, "itplot: " + output + ": cannot write: " + sink->error() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace itersolve
