// Reading a command line into options: what the solvers and itplot share.
//
// A command lists its options in an OptionTable (value options, flags, at
// most one positional argument) and hands the arguments to parse_options,
// which accepts "--option value", "--option=value", "-o value", "-ovalue",
// grouped flags and "--" ending the options; an option given twice takes
// its last value.  The first argument that cannot be taken gives the
// refusal, a single line without the program's name: an option nobody
// takes is "unrecognized", with the nearest long option suggested when one
// alone is a slip of the keyboard away ("--tols": did you mean '--tol'?),
// and an operand after the one the table takes is "unexpected".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "methods/method.hpp"
#include "run/streams.hpp"
#include "solver/data_file.hpp"

namespace itersolve {

class OptionTable {
public:
    // names: comma-separated, for example "-o,--output" or "--tol".
    void value(std::string names, std::optional<std::string>& target) { values_.push_back({std::move(names), &target}); }
    void flag(std::string names, bool& target) { flags_.push_back({std::move(names), &target}); }
    void positional(std::string name, std::optional<std::string>& target) { positional_ = {std::move(name), &target}; }

private:
    friend std::string parse_options(const OptionTable& table, const std::vector<std::string>& args);
    struct Value {
        std::string names;
        std::optional<std::string>* target;
    };
    struct Flag {
        std::string names;
        bool* target;
    };
    std::vector<Value> values_;
    std::vector<Flag> flags_;
    std::optional<Value> positional_;
};

// The options the solvers and itplot both take, as given.
struct SharedOptions {
    std::optional<std::string> input, output, tol, maxit, criterion, threads, rhs, omega, start;
    bool relative = false, help = false, version = false;
};
// Lists them in `table`: -i/--input, -o/--output, --tol, --maxit,
// --criterion, --threads, --rhs, --omega, --start, --relative, -h/--help
// and --version.
void add_shared_options(OptionTable& table, SharedOptions& options);

// An argument a command does not accept, with its one-line message: what
// the solvers and itplot throw at the first such argument as they take
// their arguments.
struct RefusedArgument {
    std::string message;
};

// Whether two file names lead to the same file: the same name, or two names
// of one existing file.  An empty name or "-" (a standard stream) is no file.
bool same_file(FileSystem& files, const std::string& a, const std::string& b);

// Fills the table's targets; returns the refusal, or an empty string when
// every argument was taken.
std::string parse_options(const OptionTable& table, const std::vector<std::string>& args);

// The number of single-character edits (an insertion, a deletion, a
// substitution, or two neighbours swapped) that turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The data file, named either by the operand or by -i: whichever was given,
// or none.  Both given, or an empty operand, is a RefusedArgument.
std::optional<std::string> data_file_argument(const std::optional<std::string>& operand,
                                              const std::optional<std::string>& input);

// "<option>: expected <expected>, found "<value>"", the value quoted as every
// message quotes user text.
std::string value_refusal(std::string_view option, std::string_view expected, const std::string& value);

// The values both kinds of command take.  Each returns the value, or none
// when the text is not one.
std::optional<StoppingCriterion> criterion_value(const std::string& text);  // "1" or "2"
std::optional<int> thread_count_value(const std::string& text);               // an integer of at least 1
// The relaxation factor: a real above 0 and below 2, as the nearest double
// (the theory of both methods allows no other).
std::optional<double> relaxation_factor_value(const std::string& text);

// --omega and --start as given, checked: a refused value is a
// RefusedArgument.  The starting vector's file may not be "-" or empty.
std::optional<double> relaxation_factor_option(const std::optional<std::string>& text);
std::string start_file_option(const std::optional<std::string>& text);

// B of a Matrix Market matrix, as --rhs gives it: "row-sums", or the name
// of a file (a file of that name is given as ./row-sums).  An empty name and
// "-" are a RefusedArgument: B is not read from standard input.
RightHandSide right_hand_side_option(const std::string& text);

}  // namespace itersolve
