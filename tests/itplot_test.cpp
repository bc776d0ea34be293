// itplot: the measured changes against values worked out by hand, the
// structure of the picture, and its errors.
//
// The 2x2 system rows (4,1),(1,3), B = (1,2) from zero:
//  Gauss-Seidel: x1' = (1 - x2)/4, x2' = (2 - x1')/3.  Iterate 1 is
//    (1/4, 7/12); from iteration 2 on each change is 1/12 of the one before.
//    Changes: (1/4, 7/12), (7/48, 7/144), (7/576, 7/1728), ...
//    infinity norm 7/12, 7/48, 7/48/12, ...; Euclidean sqrt(58)/12, then
//    7*sqrt(10)/144, divided by 12 per iteration.
//  Jacobi: x1' = (1 - x2)/4, x2' = (2 - x1)/3; the change two iterations
//    later is 1/12 of it.  Changes: (1/4, 2/3), (1/6, 1/12), (1/48, 1/18), ...
//    infinity norm 2/3, 1/6, then /12 every second iteration; Euclidean
//    sqrt(73)/12, sqrt(5)/12, likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include "cli/plot_command.hpp"
#include "test_support.hpp"

namespace itersolve::testing {
namespace itplot_test {
namespace {

const char kSystem[] = "2\n4 1\n1 3\n1\n2\n";

std::vector<double> gauss_changes(char criterion, int count) {
    std::vector<double> v;
    double later = criterion == '1' ? 7.0 / 48 : 7.0 * std::sqrt(10.0) / 144;
    v.push_back(criterion == '1' ? 7.0 / 12 : std::sqrt(58.0) / 12);
    for (int k = 2; k <= count; ++k, later /= 12) v.push_back(later);
    return v;
}

std::vector<double> jacobi_changes(char criterion, int count) {
    std::vector<double> v;
    double odd = criterion == '1' ? 2.0 / 3 : std::sqrt(73.0) / 12;
    double even = criterion == '1' ? 1.0 / 6 : std::sqrt(5.0) / 12;
    for (int k = 1; k <= count; ++k) {
        v.push_back(k % 2 ? odd : even);
        if (k % 2 == 0) odd /= 12, even /= 12;
    }
    return v;
}

// ---- a little SVG reading

// Tags are balanced and properly nested, every attribute value is quoted and
// free of '<', and the document is one <svg> element.
::testing::AssertionResult well_formed(const std::string& svg) {
    std::vector<std::string> open;
    std::size_t pos = 0, roots = 0;
    if (svg.rfind("<?xml ", 0) != 0) return ::testing::AssertionFailure() << "no XML declaration";
    pos = svg.find("?>") + 2;
    while ((pos = svg.find('<', pos)) != std::string::npos) {
        std::size_t end = pos + 1;
        bool quoted = false;
        for (; end < svg.size() && (quoted || svg[end] != '>'); ++end) {
            if (svg[end] == '"') quoted = !quoted;
            if (quoted && svg[end] == '<') return ::testing::AssertionFailure() << "'<' in a value at " << end;
        }
        if (end == svg.size()) return ::testing::AssertionFailure() << "unterminated tag at " << pos;
        const std::string tag = svg.substr(pos + 1, end - pos - 1);
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return ::testing::AssertionFailure() << "unbalanced </" << tag.substr(1) << ">";
            open.pop_back();
        } else {
            const std::string name = tag.substr(0, tag.find_first_of(" \n/"));
            if (open.empty()) ++roots;
            if (tag.back() != '/') open.push_back(name);
        }
        pos = end + 1;
    }
    if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> never closed";
    if (roots != 1) return ::testing::AssertionFailure() << roots << " root elements";
    return ::testing::AssertionSuccess();
}

// Every start tag <name ...> of the picture.
std::vector<std::string> tags_named(const std::string& svg, const std::string& name) {
    std::vector<std::string> tags;
    for (std::size_t pos = 0; (pos = svg.find("<" + name + " ", pos)) != std::string::npos; ++pos)
        tags.push_back(svg.substr(pos, svg.find('>', pos) - pos + 1));
    return tags;
}

std::string attribute(const std::string& tag, const std::string& name) {
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 3;
    return tag.substr(start, tag.find('"', start) - start);
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    const char* p = text.c_str();
    for (char* end = nullptr;; p = end) {
        while (*p == ' ' || *p == ',') ++p;
        if (!*p) break;
        v.push_back(std::strtod(p, &end));
    }
    return v;
}

// DejaVu Sans's advance widths of the printable ASCII characters, ' ' to
// '~', in thousandths of an em, rounded up: the widest of the common
// sans-serif faces, the one a Debian system draws "sans-serif" with.
constexpr int kDejaVuSansWidths[95] = {
    318, 401, 460, 838, 637, 951, 780,  275, 391, 391, 500, 838, 318, 361, 318, 337, 637, 637, 637,
    637, 637, 637, 637, 637, 637, 637,  337, 337, 838, 838, 838, 531, 1000, 685, 687, 699, 771, 632,
    576, 775, 752, 295, 295, 656, 558,  863, 749, 788, 604, 788, 695, 635, 611, 732, 685, 989, 686,
    611, 686, 391, 337, 391, 838, 500,  500, 613, 635, 550, 635, 616, 353, 635, 634, 278, 278, 580,
    278, 975, 634, 612, 635, 635, 412,  521, 393, 634, 592, 818, 592, 592, 525, 637, 337, 637, 838,
};

// How wide the XML text `content` is drawn in DejaVu Sans; a character
// outside ASCII (the ellipsis) counts a whole em.
double drawn_width(const std::string& content, double font_size) {
    double ems = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto byte = static_cast<unsigned char>(content[i]);
        if (byte == '&') i = content.find(';', i);  // an entity: one ASCII character, at most 1 em
        if (byte == '&' || byte >= 0xC0) ems += 1.0;
        else if (byte >= 0x20 && byte < 0x7f) ems += kDejaVuSansWidths[byte - 0x20] / 1000.0;
    }
    return ems * font_size;
}

// The text of every <text> element: its start tag and its content.
std::vector<std::pair<std::string, std::string>> texts_of(const std::string& svg) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (std::size_t at = 0; (at = svg.find("<text ", at)) != std::string::npos; ++at) {
        const std::size_t start = svg.find('>', at) + 1;
        texts.emplace_back(svg.substr(at, start - at), svg.substr(start, svg.find("</text>", start) - start));
    }
    return texts;
}

// Every text of the picture but the rotated axis label lies within the
// picture's width, by its anchor and its drawn width.
::testing::AssertionResult text_within_width(const std::string& svg) {
    const double width = std::strtod(attribute(tags_named(svg, "svg").at(0), "width").c_str(), nullptr);
    for (const auto& [tag, content] : texts_of(svg)) {
        if (!attribute(tag, "transform").empty()) continue;
        const std::string size = attribute(tag, "font-size");  // else 12, or 11 in the ticks
        const double drawn = drawn_width(content, size.empty() ? 12 : std::strtod(size.c_str(), nullptr));
        const double x = std::strtod(attribute(tag, "x").c_str(), nullptr);
        const std::string anchor = attribute(tag, "text-anchor");
        const double left = anchor == "middle" ? x - drawn / 2 : anchor == "end" ? x - drawn : x;
        if (left < 0 || left + drawn > width)
            return ::testing::AssertionFailure() << "\"" << content << "\" spans " << left << " to " << left + drawn;
    }
    return ::testing::AssertionSuccess();
}

// The legend's lines, each entry's lines joined by blanks as the entries are.
std::string legend_of(const std::string& svg) {
    const std::size_t start = svg.find("<g class=\"legend\">"), end = svg.find("</g>", start);
    std::string legend;
    for (const auto& [tag, content] : texts_of(svg.substr(start, end - start))) legend += content + " ";
    return legend;
}

struct Trace {
    std::vector<double> values;  // data-norms
    std::vector<double> y;       // the y coordinate of every point
};

Trace trace_of(const std::string& svg, const std::string& method) {
    for (const std::string& tag : tags_named(svg, "polyline"))
        if (attribute(tag, "data-method") == method) {
            Trace t;
            t.values = numbers(attribute(tag, "data-norms"));
            const std::vector<double> xy = numbers(attribute(tag, "points"));
            for (std::size_t i = 1; i < xy.size(); i += 2) t.y.push_back(xy[i]);
            return t;
        }
    ADD_FAILURE() << "no polyline for " << method;
    return {};
}

// The iterates are single-precision values below 1, each a few roundings
// away from its exact value; a change is the difference of two of them.
void expect_close(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-7 + 1e-6 * expected[i]) << "iteration " << i + 1;
}

struct Drawn {
    int status;
    std::string out, err;
    std::map<std::string, std::string> files;
};

Drawn draw(const std::vector<std::string>& args, const std::map<std::string, std::string>& files = {{"Input.dat", kSystem}},
           const std::set<std::string>& unwritable = {}) {
    MemoryRun run(files);
    for (const std::string& name : unwritable) run.fs.unwritable[name] = true;
    const ExitStatus status = run_plot_command(args, run.env);
    return {static_cast<int>(status), run.console, run.diagnostics, run.fs.files};
}

// ---- the tests

TEST(Itplot, PlotsTheInfinityNormOfEveryChangeOnALogarithmicAxis) {
    const Drawn d = draw({"Input.dat", "--tol", "1e-3", "--maxit", "20", "--criterion", "1", "-o", "plot.svg"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    const std::string& svg = d.files.at("plot.svg");
    ASSERT_TRUE(well_formed(svg));
    EXPECT_EQ(tags_named(svg, "polyline").size(), 2u);

    // Gauss-Seidel meets 1E-3 at iteration 5, Jacobi at 7: one point each.
    const Trace gs = trace_of(svg, "Gauss-Seidel"), jac = trace_of(svg, "Jacobi");
    expect_close(gs.values, gauss_changes('1', 5));
    expect_close(jac.values, jacobi_changes('1', 7));
    ASSERT_EQ(gs.y.size(), 5u);
    ASSERT_EQ(jac.y.size(), 7u);

    // Logarithmic: equal ratios are equal steps (GS shrinks by 12 from
    // iteration 2 on; Jacobi's iterations 1, 3, 5, 7 shrink by 12 too), and
    // a ratio of 12 is as long on both.
    const double step = gs.y[2] - gs.y[1];
    EXPECT_GT(step, 0.0);
    EXPECT_NEAR(gs.y[3] - gs.y[2], step, 0.02);
    EXPECT_NEAR(gs.y[4] - gs.y[3], step, 0.02);
    EXPECT_NEAR(jac.y[2] - jac.y[0], step, 0.02);
    EXPECT_NEAR(jac.y[6] - jac.y[4], step, 0.02);

    // The tolerance line lies between iterations 4 (above 1E-3) and 5.
    const auto tol = tags_named(svg, "line");
    double tol_y = -1;
    for (const std::string& t : tol)
        if (attribute(t, "class") == "tolerance") tol_y = std::strtod(attribute(t, "y1").c_str(), nullptr);
    EXPECT_GT(tol_y, gs.y[3]);
    EXPECT_LT(tol_y, gs.y[4]);

    // The stopping iterations are marked.
    std::map<std::string, std::string> stops;
    for (const std::string& c : tags_named(svg, "circle"))
        if (attribute(c, "class") == "stop") stops[attribute(c, "data-method")] = attribute(c, "data-iteration");
    EXPECT_EQ(stops, (std::map<std::string, std::string>{{"Gauss-Seidel", "5"}, {"Jacobi", "7"}}));
    EXPECT_NE(svg.find("Gauss-Seidel: TOL met at iteration 5"), std::string::npos);
    EXPECT_NE(svg.find("infinity norm"), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("url("), std::string::npos);
}

TEST(Itplot, AChangeOfExactlyZeroIsDrawnAtTheBottomNotDropped) {
    // With TOL 0 Gauss-Seidel reaches its fixed point: iterate 9 equals
    // iterate 8 bit for bit, and every later one repeats it.
    const Drawn d = draw({"Input.dat", "--tol", "0", "--maxit", "12"});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    const Trace gs = trace_of(svg, "Gauss-Seidel");
    ASSERT_EQ(gs.values.size(), 12u);
    ASSERT_EQ(gs.y.size(), 12u);
    expect_close(std::vector<double>(gs.values.begin(), gs.values.begin() + 5), gauss_changes('1', 5));
    for (int k = 9; k <= 12; ++k) {
        EXPECT_EQ(gs.values[k - 1], 0.0) << k;
        EXPECT_GT(gs.y[k - 1], gs.y[7]) << "a zero lies below every other value";
    }
    std::size_t zero_markers = 0;
    for (const std::string& r : tags_named(svg, "rect")) zero_markers += attribute(r, "class") == "zero-change";
    EXPECT_EQ(zero_markers, 4u);
    EXPECT_NE(svg.find("change exactly 0"), std::string::npos);
    // No tolerance line can stand for 0 on a logarithmic axis; the legend says so.
    EXPECT_EQ(svg.find("class=\"tolerance\""), std::string::npos);
    EXPECT_NE(svg.find("TOL = 0 (not drawn)"), std::string::npos);
    EXPECT_NE(svg.find("Gauss-Seidel: limit reached at 12"), std::string::npos);
}

TEST(Itplot, RunsAsAProgramWithTheEuclideanNorm) {
    const ProgramRun run = run_program("itplot", {{"Input.dat", kSystem}}, "",
                                       {"Input.dat", "--tol", "1e-4", "--maxit", "60", "--criterion", "2", "-o",
                                        "convergence.svg"});
    ASSERT_EQ(run.status, 0) << run.diagnostics;
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.diagnostics, "");
    const std::string& svg = run.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    // Gauss-Seidel's change at 5 is 7*sqrt(10)/144/1728 = 8.9e-5; Jacobi's
    // at 8 is sqrt(5)/20736 = 1.08e-4, at 9 sqrt(73)/248832 = 3.4e-5.
    expect_close(trace_of(svg, "Gauss-Seidel").values, gauss_changes('2', 5));
    expect_close(trace_of(svg, "Jacobi").values, jacobi_changes('2', 9));
    EXPECT_NE(svg.find("Euclidean norm"), std::string::npos);
}

TEST(Itplot, ScreeningWarningIsShownAndTheRunGoesOn) {
    const Drawn d = draw({"Input.dat", "--maxit", "3"}, {{"Input.dat", "2\n1 2\n2 1\n3\n3\n"}});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "itplot: Matrix A is not diagonally dominant.\nitplot: Thus solution obtained may be erroneous.\n");
    const std::string& svg = d.files.at("convergence.svg");
    EXPECT_TRUE(well_formed(svg));
    EXPECT_NE(legend_of(svg).find("Matrix A is not diagonally dominant."), std::string::npos);
    // Jacobi from zero: (3,3), (-3,-3), (9,9): changes 3, 6, 12.
    expect_close(trace_of(svg, "Jacobi").values, {3, 6, 12});
}

TEST(Itplot, DataValuesNeverReadAreWarnedOfAndTheRunGoesOn) {
    const Drawn d = draw({"Input.dat"}, {{"Input.dat", "2\n4 1\n1 3\n1\n2\n5\n"}});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "itplot: Input.dat, line 6: 1 line after the last value of B was not read; does N match the data?\n");
    EXPECT_EQ(d.files.at("convergence.svg"), draw({"Input.dat"}).files.at("convergence.svg"));
}

TEST(Itplot, ChangesThatAreNotNumbersAreDrawnAtTheTopEdge) {
    // Rows (1,2),(2,1), B = (3,3) diverge: Jacobi's iterates are 1 - (-2)^k
    // until they overflow, so its changes are 3*2^(k-1), then infinite at the
    // first iterate that is not finite, where the iteration ends.
    // Gauss-Seidel overflows sooner and ends the same way.
    const Drawn d = draw({"Input.dat", "--maxit", "200"}, {{"Input.dat", "2\n1 2\n2 1\n3\n3\n"}});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    const Trace gs = trace_of(svg, "Gauss-Seidel"), jac = trace_of(svg, "Jacobi");
    ASSERT_GT(jac.values.size(), 20u);
    ASSERT_LT(jac.values.size(), 200u);
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(jac.values[k - 1], 3.0 * std::ldexp(1.0, k - 1)) << k;
    EXPECT_TRUE(std::isinf(jac.values.back()));
    ASSERT_LT(gs.values.size(), jac.values.size());
    EXPECT_TRUE(std::isinf(gs.values.back())) << gs.values.back();
    for (const auto& [method, trace] : {std::pair{"Gauss-Seidel", &gs}, std::pair{"Jacobi", &jac}})
        EXPECT_NE(svg.find(std::string(method) + ": diverged at iteration " + std::to_string(trace->values.size())),
                  std::string::npos)
            << method;

    // Such changes have crosses on the top edge above every number.
    std::size_t not_numbers = 0;
    double top = 1e9;
    for (const Trace* t : {&gs, &jac})
        for (std::size_t i = 0; i < t->values.size(); ++i) {
            top = std::min(top, t->y[i]);
            not_numbers += !(t->values[i] > 0 && std::isfinite(t->values[i]));
        }
    for (const Trace* t : {&gs, &jac})
        for (std::size_t i = 0; i < t->values.size(); ++i)
            if (!(t->values[i] > 0 && std::isfinite(t->values[i]))) {
                EXPECT_EQ(t->y[i], top) << t->values[i];
            }
    // A method stops at its first iterate that is not finite, so each ends on
    // such a change (an overflowed change of a finite iterate may come
    // before); so few keep every cross.
    EXPECT_GE(not_numbers, 2u);
    const auto crosses = tags_named(svg, "path class=\"no-number\"");
    EXPECT_EQ(crosses.size(), not_numbers);
    EXPECT_NE(legend_of(svg).find("change not a number or overflowed (top edge)"), std::string::npos);
    EXPECT_TRUE(text_within_width(svg));
}

TEST(Itplot, ALongPathIsShortenedInItsMiddleToFitTheHeading) {
    // 80 two-byte letters and more: far wider than the picture.
    std::string folder = "measurements/";
    for (int i = 0; i < 40; ++i) folder += "\xc3\xa9t\xc3\xa9";
    const std::string path = folder + "/2026-12-13/system.dat";
    const Drawn d = draw({path, "--maxit", "20"}, {{path, kSystem}});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    EXPECT_TRUE(text_within_width(svg));
    std::string heading;
    for (const auto& [tag, content] : texts_of(svg))
        if (attribute(tag, "font-size") == "14") heading = content;
    EXPECT_EQ(heading.rfind("Convergence on measurements/\xc3\xa9t", 0), 0u) << heading;
    const std::string end = "\xc3\xa9/2026-12-13/system.dat (N = 2)";
    ASSERT_GT(heading.size(), end.size());
    EXPECT_EQ(heading.substr(heading.size() - end.size()), end) << heading;
    EXPECT_NE(heading.find("\xe2\x80\xa6"), std::string::npos) << "an ellipsis in the middle";
    EXPECT_LT(heading.size(), path.size());
    // Whole letters only: no two-byte letter is cut.
    for (std::size_t at = 0; (at = heading.find('\xc3', at)) != std::string::npos; ++at)
        EXPECT_EQ(heading.substr(at, 2), "\xc3\xa9") << at;
    // The picture's title keeps the whole name.
    EXPECT_NE(svg.find("<title>Convergence of Gauss-Seidel and Jacobi on " + path + " (N = 2)</title>"),
              std::string::npos);
}

TEST(Itplot, OptionsAndInformation) {
    const Drawn help = draw({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: itplot [OPTION]... DATAFILE", 0), 0u);
    for (const char* option : {"--input", "--output", "--tol", "--maxit", "--criterion", "--csv", "--threads"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.files.size(), 1u) << "--help draws nothing";
    const Drawn version = draw({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("itplot ") + ITERSOLVE_VERSION + "\n");
    // --opt=value is the same as --opt value.
    const Drawn joined = draw({"--tol=1e-3", "--maxit=20", "--criterion=1", "--output=p.svg", "Input.dat"});
    const Drawn apart = draw({"Input.dat", "--tol", "1e-3", "--maxit", "20", "-o", "p.svg"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.files.at("p.svg"), apart.files.at("p.svg"));
    // The solvers' forms: -i for the data file, -- before a data file that
    // looks like an option, one thread or all, and - for standard output.
    EXPECT_EQ(draw({"-i", "Input.dat", "--maxit=20", "-o", "p.svg"}).files.at("p.svg"), apart.files.at("p.svg"));
    std::string renamed = apart.files.at("p.svg");
    for (std::size_t at; (at = renamed.find("Input.dat")) != std::string::npos;) renamed.replace(at, 9, "-odd.dat");
    EXPECT_EQ(draw({"--maxit", "20", "--threads", "1", "-o", "p.svg", "--", "-odd.dat"}, {{"-odd.dat", kSystem}})
                  .files.at("p.svg"),
              renamed);
    const Drawn to_standard_output = draw({"Input.dat", "--maxit", "20", "-o", "-"});
    ASSERT_EQ(to_standard_output.status, 0) << to_standard_output.err;
    EXPECT_EQ(to_standard_output.out, apart.files.at("p.svg"));
    EXPECT_EQ(to_standard_output.files.size(), 1u);
    // The picture names itself.
    EXPECT_NE(apart.files.at("p.svg").find("<title>Convergence of Gauss-Seidel and Jacobi on Input.dat (N = 2)</title>"),
              std::string::npos);
}

TEST(Itplot, CsvHoldsBothMethodsChangesAsThePictureDoes) {
    const Drawn d = draw({"Input.dat", "--maxit", "20", "--criterion", "2", "--csv", "changes.csv"});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    const std::string& csv = d.files.at("changes.csv");
    // Gauss-Seidel stops at 5, Jacobi at 7: its cells past 5 are empty.
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(csv.substr(at, end - at));
    ASSERT_EQ(rows.size(), 8u) << csv;
    EXPECT_EQ(rows[0], "iteration,gauss_seidel,jacobi");
    const Trace gs = trace_of(svg, "Gauss-Seidel"), jac = trace_of(svg, "Jacobi");
    for (std::size_t k = 1; k <= 7; ++k) {
        SCOPED_TRACE(rows[k]);
        const std::size_t first = rows[k].find(','), second = rows[k].find(',', first + 1);
        EXPECT_EQ(rows[k].substr(0, first), std::to_string(k));
        const std::string gs_cell = rows[k].substr(first + 1, second - first - 1);
        if (k <= 5) EXPECT_EQ(std::strtod(gs_cell.c_str(), nullptr), gs.values[k - 1]);  // the same double
        else EXPECT_EQ(gs_cell, "");
        EXPECT_EQ(std::strtod(rows[k].c_str() + second + 1, nullptr), jac.values[k - 1]);
    }
}

// With --omega both methods are drawn again, relaxed, beside the plain
// ones; each trace is the method routine's own changes, and the CSV has a
// column for each.  --start and --relative are said in the legend.
TEST(Itplot, DrawsTheRelaxedMethodsBesideThePlainOnes) {
    const Drawn d = draw({"Input.dat", "--maxit", "40", "--omega", "1.1", "--relative", "--start", "x0.dat", "--csv",
                          "changes.csv"},
                         {{"Input.dat", kSystem}, {"x0.dat", "0.1\n0.6\n"}});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    EXPECT_EQ(tags_named(svg, "polyline").size(), 4u);
    std::vector<std::string> methods;
    for (const std::string& t : tags_named(svg, "polyline")) methods.push_back(attribute(t, "data-method"));
    EXPECT_EQ(methods, (std::vector<std::string>{"Gauss-Seidel", "Jacobi", "Gauss-Seidel, omega = 1.100",
                                                 "Jacobi, omega = 1.100"}));
    EXPECT_NE(svg.find("infinity norm, relative to"), std::string::npos);
    EXPECT_NE(svg.find(">infinity norm of the relative change</text>"), std::string::npos);
    EXPECT_NE(svg.find("X(0) from x0.dat"), std::string::npos);
    const std::string& csv = d.files.at("changes.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "iteration,gauss_seidel,jacobi,gauss_seidel_omega_1.100,jacobi_omega_1.100");
    // The first relative change from a start is ||X(1) - X(0)|| / ||X(1)||,
    // never the 1 of a start from zero.
    EXPECT_NE(trace_of(svg, "Gauss-Seidel").values.front(), 1.0);
    // A factor of 1 draws nothing more.
    EXPECT_EQ(tags_named(draw({"Input.dat", "--omega", "1"}).files.at("convergence.svg"), "polyline").size(), 2u);
    EXPECT_EQ(draw({"Input.dat", "--omega", "2"}).status, 2);
}

// Beside each method's change, dotted, its residual ||B - A x||.  Iterate 1
// of Gauss-Seidel is (1/4, 7/12): r = (-7/12, 0); of Jacobi (1/4, 2/3):
// r = (-2/3, -1/4).  Gauss-Seidel meets 1E-3 at 5, Jacobi at 7.
TEST(Itplot, EachMethodHasADottedResidualCurve) {
    const Drawn d = draw({"Input.dat", "--maxit", "20"});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    ASSERT_TRUE(well_formed(svg));
    const std::vector<std::string> paths = tags_named(svg, "path class=\"residual\"");
    ASSERT_EQ(paths.size(), 2u);
    const struct {
        const char* method;
        double first;
        std::size_t count;
    } expected[] = {{"Gauss-Seidel", 7.0 / 12, 5}, {"Jacobi", 2.0 / 3, 7}};
    for (std::size_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(expected[m].method);
        EXPECT_EQ(attribute(paths[m], "data-residual-of"), expected[m].method);
        const std::vector<double> residuals = numbers(attribute(paths[m], "data-residuals"));
        ASSERT_EQ(residuals.size(), expected[m].count);
        EXPECT_NEAR(residuals[0], expected[m].first, 1e-7);
        EXPECT_LT(residuals.back(), 1e-3);
        EXPECT_NE(attribute(paths[m], "stroke-dasharray"), "");
    }
    EXPECT_EQ(svg.find("but ||B - A x||"), std::string::npos);
}

// The nearly singular rows (1, -0.999), (-0.999, 1), B = (0.001, 0.001):
// Jacobi's change falls below 1E-3 at iteration 2, at x = (0.001999,
// 0.001999), which leaves 0.000998 of B in each row; the solution is (1, 1).
TEST(Itplot, TheLegendSaysWhenTheToleranceWasMetByAnIterateThatDoesNotSolveTheSystem) {
    const Drawn d = draw({"Input.dat"}, {{"Input.dat", "2\n1 -0.999\n-0.999 1\n0.001\n0.001\n"}});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string& svg = d.files.at("convergence.svg");
    EXPECT_NE(legend_of(svg).find("Jacobi: but ||B - A x|| is 99.8 % of ||B||"), std::string::npos);
    EXPECT_EQ(legend_of(svg).find("Gauss-Seidel: but"), std::string::npos);  // it reached the limit
    const std::vector<double> jacobi = numbers(attribute(tags_named(svg, "path class=\"residual\"").at(1), "data-residuals"));
    ASSERT_EQ(jacobi.size(), 2u);
    EXPECT_NEAR(jacobi[1], 0.000998, 1e-8);
}

TEST(Itplot, ProportionalRowsAreNotedAndTheRunGoesOn) {
    // Row 2 is twice row 1 with a dominant diagonal each: the reduced
    // screening passes it, the full one would end a solver's run.
    const Drawn d = draw({"Input.dat", "--maxit", "3"}, {{"Input.dat", "2\n4 1\n8 2\n1\n2\n"}});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string note =
        "Full screening: No unique solution. (two rows are proportional; succdisp and simdisp stop here)";
    EXPECT_NE(d.err.find("itplot: " + note + "\n"), std::string::npos) << d.err;
    EXPECT_NE(legend_of(d.files.at("convergence.svg")).find(note), std::string::npos);
    EXPECT_TRUE(text_within_width(d.files.at("convergence.svg")));
}

TEST(Itplot, ErrorsAreOneLineAndDrawNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string data;  // Input.dat
        int status;
        std::string err;
    };
    const std::string hint = "\nTry 'itplot --help'.\n";
    const Case cases[] = {
        {{}, kSystem, 2, "itplot: no data file given" + hint},
        {{"Input.dat", "--tol"}, kSystem, 2, "itplot: option '--tol' needs a value" + hint},
        {{"Input.dat", "--tol", "1e-3x"}, kSystem, 2, "itplot: --tol: expected a finite real, found \"1e-3x\"" + hint},
        {{"Input.dat", "--tol", "nan"}, kSystem, 2, "itplot: --tol: expected a finite real, found \"nan\"" + hint},
        {{"Input.dat", "--maxit", "0"}, kSystem, 2,
         "itplot: --maxit: expected an integer of at least 1, found \"0\"" + hint},
        {{"Input.dat", "--maxit", "2.5"}, kSystem, 2,
         "itplot: --maxit: expected an integer of at least 1, found \"2.5\"" + hint},
        {{"Input.dat", "--criterion", "12"}, kSystem, 2, "itplot: --criterion: expected 1 or 2, found \"12\"" + hint},
        {{"Input.dat", "--criterion", "1\n\""}, kSystem, 2,
         "itplot: --criterion: expected 1 or 2, found \"1\\x0a\\x22\"" + hint},
        {{"Input.dat", "--bogus"}, kSystem, 2, "itplot: unrecognized option \"--bogus\"" + hint},
        {{"Input.dat", "More.dat"}, kSystem, 2,
         "itplot: unexpected argument \"More.dat\" after the data file" + hint},
        {{"Input.dat", "-i", "More.dat"}, kSystem, 2,
         "itplot: the data file is given twice: \"Input.dat\" and -i \"More.dat\"" + hint},
        {{"Input.dat", "--threads", "0"}, kSystem, 2,
         "itplot: --threads: expected an integer of at least 1, found \"0\"" + hint},
        {{"Input.dat", "-o", "Input.dat"}, kSystem, 2,
         "itplot: -o: the picture \"Input.dat\" would overwrite the data file" + hint},
        {{"-i", "Input.dat", "--csv=Input.dat"}, kSystem, 2,
         "itplot: --csv: \"Input.dat\" would overwrite the data file" + hint},
        {{"Input.dat", "-o", "-", "--csv", "-"}, kSystem, 2,
         "itplot: -o - and --csv -: only one of them can be standard output" + hint},
        {{"Missing.dat"}, kSystem, 1, "itplot: Missing.dat: cannot open for reading: No such file or directory\n"},
        {{"Input.dat"}, "2\n4 1\n1 1.2.3\n1\n2\n", 1,
         "itplot: Input.dat, line 3: expected a real for A(2,2), found \"1.2.3\"\n"},
        {{"Input.dat"}, "x\n", 1, "itplot: Input.dat, line 1: expected an integer for N, found \"x\"\n"},
        {{"Input.dat"}, "-2\n", 1, "itplot: Input.dat, line 1: expected an integer of at least 0 for N, found \"-2\"\n"},
        {{"Input.dat"}, "2\n4 1\n1 0\n1\n2\n", 1, "itplot: Input.dat: Please ensure non-zero diagonals. (A(2,2) is zero)\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Drawn d = draw(c.args, {{"Input.dat", c.data}});
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.err, c.err);
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(d.files.size(), 1u) << "no picture is written";
        EXPECT_EQ(d.files.at("Input.dat"), c.data);
    }
    const Drawn unwritable = draw({"Input.dat", "-o", "plot.svg"}, {{"Input.dat", kSystem}}, {"plot.svg"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "itplot: plot.svg: cannot open for writing: Permission denied\n");
}

// A scratch file that cannot be made or written fails the run as an output
// that cannot be written does, in one line, and nothing is put in place:
// also when the write fails while the method runs (the changes go to the
// scratch file a piece of 8192 at a time; with TOL 0 Gauss-Seidel runs on).
TEST(Itplot, AScratchFileThatFailsEndsTheRunInOneLine) {
    const struct {
        bool unavailable;
        long fail_at_write;
        const char* maxit;
        std::string err;
    } cases[] = {
        {true, 0, "20", "itplot: scratch file of the CSV: cannot make one: No space left on device\n"},
        {false, 1, "20", "itplot: scratch file of the CSV: cannot write: No space left on device\n"},
        {false, 1, "20000", "itplot: scratch file of the CSV: cannot write: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.maxit) + ": " + c.err);
        MemoryRun run(std::map<std::string, std::string>{{"Input.dat", kSystem}});
        run.fs.scratch_unavailable = c.unavailable;
        run.fs.scratch_fail_at_write = c.fail_at_write;
        EXPECT_EQ(static_cast<int>(run_plot_command(
                      {"Input.dat", "--tol", "0", "--maxit", c.maxit, "--csv", "changes.csv"}, run.env)),
                  1);
        EXPECT_EQ(run.diagnostics, c.err);
        EXPECT_EQ(run.fs.files.size(), 1u) << "neither the picture nor the CSV is written";
    }
}

// Both methods cycle on the rows (1, 1), (-1, 1) with B = (1, 1) and never
// meet TOL: Jacobi's iterates run (1, 1), (0, 2), (-1, 1), (0, 0), every
// change 1; Gauss-Seidel's (1, 2), (-1, 0), (1, 2), ..., every change 2.
// Once the cycle is found the iterations pass quickly, and two million of
// them take no more memory than a short run: the picture keeps a few points
// per pixel column, and the CSV gets every row through scratch files, not
// through memory (every change and residual kept and drawn would take some
// 500 MB).  Unoptimised code under the sanitizers runs a tenth as many,
// still far past the length that is thinned.
TEST(Itplot, MillionsOfIterationsTakeBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kMaxit = 200000;
#else
    constexpr int kMaxit = 2000000;
#endif
    for (const bool with_csv : {false, true}) {
        SCOPED_TRACE(with_csv ? "with --csv" : "picture only");
        TemporaryFolder folder("itplot_long_run");
        folder.write("Input.dat", "2\n1 1\n-1 1\n1\n1\n");
        std::vector<std::string> args = {"Input.dat", "--maxit", std::to_string(kMaxit), "--threads", "1"};
        if (with_csv) args.insert(args.end(), {"--csv", "changes.csv"});
        Command command = built_program("itplot", args);
        command.working_folder = folder.path();
        command.environment["TMPDIR"] = folder.path();
        command.peak_memory_file = folder / "peak";
        const Finished f = run(command);
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_LT(std::stol(folder.read("peak")), 48L * 1024) << "peak resident set of itplot, in KiB";

        const std::string svg = folder.read("convergence.svg");
        ASSERT_TRUE(well_formed(svg));
        EXPECT_LT(svg.size(), 1u << 20);
        EXPECT_NE(legend_of(svg).find("Jacobi: limit reached at " + std::to_string(kMaxit)), std::string::npos);
        for (const std::string& line : tags_named(svg, "polyline")) {
            SCOPED_TRACE(attribute(line, "data-method"));
            const std::vector<double> norms = numbers(attribute(line, "data-norms"));
            const std::vector<double> iterations = numbers(attribute(line, "data-iterations"));
            ASSERT_EQ(norms.size(), iterations.size());
            EXPECT_EQ(iterations.front(), 1);
            EXPECT_EQ(iterations.back(), kMaxit);
            EXPECT_TRUE(std::is_sorted(iterations.begin(), iterations.end()));
            EXPECT_EQ(norms.back(), attribute(line, "data-method") == "Jacobi" ? 1.0 : 2.0);
        }
        if (!with_csv) {
            EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Input.dat", "convergence.svg", "peak"}));
            continue;
        }
        std::ifstream csv(folder / "changes.csv");
        std::string row;
        ASSERT_TRUE(std::getline(csv, row));
        EXPECT_EQ(row, "iteration,gauss_seidel,jacobi");
        int rows = 0, wrong = 0;
        while (std::getline(csv, row)) wrong += row != std::to_string(++rows) + ",2,1";
        EXPECT_EQ(rows, kMaxit);
        EXPECT_EQ(wrong, 0) << "rows other than k,2,1";
        EXPECT_EQ(names_in(folder.path()),
                  (std::vector<std::string>{"Input.dat", "changes.csv", "convergence.svg", "peak"}))
            << "no scratch file is left behind";
    }
}

}  // namespace
}  // namespace itplot_test
}  // namespace itersolve::testing
