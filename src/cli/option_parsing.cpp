/*
 * Turns a command's argument list into option values through CLI11 and words every refusal as one
 * message, an empty result meaning the arguments were accepted. Flags given a value are refused
 * before CLI11 runs, and an unrecognized long option is matched against the table's names by an
 * edit distance that counts swaps, to suggest what was meant. The remaining functions check single
 * option values, refusing either by returning nullopt or by throwing RefusedArgument with a
 * message built by value_refusal. Targets are written only after the whole parse has succeeded.
 */
#include "cli/option_parsing.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"

namespace itersolve {
namespace {

// The long option a slip of the keyboard turned into `argument`: the one
// nearest by edit distance, case ignored, when no other is as near and it
// is at most one edit away (in a name of up to 4 letters) or two (in a
// longer one).  A long option typed with one dash ("-tol") is compared as
// with two.  None for a short option or anything further away.
std::optional<std::string> nearest_long_option(const std::vector<std::string>& long_names,
                                               const std::string& argument) {
    // A lone "-x", an empty argument and anything not starting with a dash get no suggestion.
    if (argument.size() < 3 || argument[0] != '-') return std::nullopt;
    // One or two dashes are stripped and any "=value" is dropped, so "--tol=1e-6" is compared as
    // "tol".
    std::string typed = argument.substr(argument[1] == '-' ? 2 : 1);
    typed = typed.substr(0, typed.find('='));
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    const std::size_t within = typed.size() <= 4 ? 1 : 2;
    std::optional<std::string> nearest;
    // Starting one above the limit lets only names within it be taken; a name exactly one beyond
    // only sets tied, which any nearer name clears again.
    std::size_t nearest_distance = within + 1;
    bool tied = false;
    for (const std::string& name : long_names) {
        // Table names keep their "--", which substr(2) removes before comparing.
        const std::size_t distance = edit_distance(typed, std::string_view(name).substr(2));
        if (distance < nearest_distance) {
            nearest = name;
            nearest_distance = distance;
            tied = false;
        } else if (distance == nearest_distance) {
            // Two names equally near give no suggestion unless a nearer one comes later.
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return nearest;
}

// Every "--name" among comma-separated option names.
void add_long_names(const std::string& names, std::vector<std::string>& long_names) {
    // The loop runs while start <= size so the name after the last comma is taken; find's npos is
    // clamped to size there. "-i,--input" yields only "--input".
    for (std::size_t start = 0; start <= names.size();) {
        const std::size_t end = std::min(names.find(',', start), names.size());
        const std::string name = names.substr(start, end - start);
        if (name.rfind("--", 0) == 0) long_names.push_back(name);
        start = end + 1;
    }
}

}  // namespace

// Insertions, deletions, substitutions and swaps of two neighbouring characters each cost one, so
// "tlo" against "tol" is 1, not 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Row by row over a, keeping the two rows before for the swap.
    std::vector<std::size_t> before_last(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, substitution});
            // A swap is only counted when both characters exchange places exactly, looking two
            // rows back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before_last[j - 2] + 1);
        }
        // After both swaps last holds the row just made and before_last the one before it; row
        // takes the oldest storage, which the next round fully overwrites.
        std::swap(before_last, last);
        std::swap(last, row);
    }
    // For an empty a the loop never runs and the result is b.size().
    return last[b.size()];
}

std::string parse_options(const OptionTable& table, const std::vector<std::string>& args) {
    CLI::App app;
    // --help and --version are ordinary flags here: a refused argument wins
    // over them wherever it stands, so the command decides after parsing.
    app.set_help_flag();
    // Unknown arguments are kept for remaining() instead of failing the parse, so they can be
    // refused below with a suggestion.
    app.allow_extras();
    // One text per value option, plus a last slot for the positional operand.
    std::vector<std::string> texts(table.values_.size() + 1);
    for (std::size_t i = 0; i < table.values_.size(); ++i)
        app.add_option(table.values_[i].names, texts[i])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const auto& flag : table.flags_) app.add_flag(flag.names, *flag.target);
    CLI::Option* positional = nullptr;
    if (table.positional_) positional = app.add_option(table.positional_->names, texts.back());

    std::vector<std::string> long_names, flag_names;
    for (const auto& value : table.values_) add_long_names(value.names, long_names);
    for (const auto& flag : table.flags_) add_long_names(flag.names, flag_names);
    // Flags follow the value options so a suggestion may name either; flag_names stays separate
    // for the check on "=".
    long_names.insert(long_names.end(), flag_names.begin(), flag_names.end());
    // A flag is on or off by being there: "--quiet=no" is no way to say it.
    for (const std::string& argument : args) {
        // Arguments after "--" are not options and are not checked for a flag value.
        if (argument == "--") break;
        const std::size_t equals = argument.find('=');
        if (argument.starts_with("--") && equals != std::string::npos &&
            std::find(flag_names.begin(), flag_names.end(), argument.substr(0, equals)) != flag_names.end())
            return "option '" + argument.substr(0, equals) + "' takes no value, found " +
                   quoted_for_message(argument.substr(equals + 1));
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // The only mismatch left with TakeLast: an option without its value.
        const std::string what = e.what();
        // The text before the first ':' of the message is taken as the option's name.
        return "option '" + what.substr(0, what.find(':')) + "' needs a value";
    } catch (const CLI::ParseError& e) {
        // Every other parse error passes CLI11's own message through as the refusal.
        return e.what();
    }
    std::vector<std::string> leftovers = app.remaining();
    // "--" itself is no argument, only the end of the options.
    const auto end_of_options = std::find(leftovers.begin(), leftovers.end(), "--");
    if (end_of_options != leftovers.end()) leftovers.erase(end_of_options);
    if (!leftovers.empty()) {
        // Only the first leftover is reported; a lone "-" counts as a surplus operand, not an
        // option.
        const std::string& argument = leftovers.front();
        if (argument.size() < 2 || argument[0] != '-')
            return "unexpected argument " + quoted_for_message(argument) + " after the data file";
        std::string refusal = "unrecognized option " + quoted_for_message(argument);
        if (const auto nearest = nearest_long_option(long_names, argument))
            refusal += "; did you mean '" + *nearest + "'?";
        return refusal;
    }

    for (std::size_t i = 0; i < table.values_.size(); ++i) {
        // rfind(',') + 1 takes the name after the last comma, or the whole string when there is
        // none (npos + 1 is 0).
        const std::string first_name = table.values_[i].names.substr(table.values_[i].names.rfind(',') + 1);
        // Options not given leave their targets untouched, so values set beforehand stay.
        if (app.count(first_name) > 0) *table.values_[i].target = texts[i];
    }
    if (positional && positional->count() > 0) *table.positional_->target = texts.back();
    return {};
}

void add_shared_options(OptionTable& table, SharedOptions& options) {
    table.value("-i,--input", options.input);
    table.value("-o,--output", options.output);
    table.value("--tol", options.tol);
    table.value("--maxit", options.maxit);
    table.value("--criterion", options.criterion);
    table.value("--threads", options.threads);
    table.value("--rhs", options.rhs);
    table.value("--omega", options.omega);
    table.value("--start", options.start);
    table.flag("--relative", options.relative);
    table.flag("-h,--help", options.help);
    table.flag("--version", options.version);
}

bool same_file(FileSystem& files, const std::string& a, const std::string& b) {
    // An empty name or "-" never matches anything, not even itself.
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    if (a == b) return true;
    // Both identities must be found and equal; a name whose identity is unknown never counts as
    // the same file.
    const auto first = files.identity(a), second = files.identity(b);
    return first && second && *first == *second;
}

std::string value_refusal(std::string_view option, std::string_view expected, const std::string& value) {
    return std::string(option) + ": expected " + std::string(expected) + ", found " + quoted_for_message(value);
}

std::optional<std::string> data_file_argument(const std::optional<std::string>& operand,
                                              const std::optional<std::string>& input) {
    // Naming the data file both as operand and with -i is refused, whatever the two names are.
    if (operand && input)
        throw RefusedArgument{"the data file is given twice: " + quoted_for_message(*operand) + " and -i " +
                              quoted_for_message(*input)};
    // Only the operand is checked for an empty name here.
    if (operand && operand->empty()) throw RefusedArgument{"the data file's name is empty"};
    return operand ? operand : input;
}

std::optional<StoppingCriterion> criterion_value(const std::string& text) {
    if (text == "1") return StoppingCriterion::infinity_norm;
    if (text == "2") return StoppingCriterion::euclidean_norm;
    return std::nullopt;
}

std::optional<int> thread_count_value(const std::string& text) {
    std::int32_t count = 0;
    // Text that parse_integer does not accept, and counts below 1, give no count.
    if (parse_integer(text, count) != ParseStatus::ok || count < 1) return std::nullopt;
    return count;
}

std::optional<double> relaxation_factor_value(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "1.5x" is refused; NaN fails both comparisons and the
    // bounds 0 and 2 are themselves refused.
    if (text.empty() || error != std::errc() || stop != end || !(value > 0.0 && value < 2.0)) return std::nullopt;
    return value;
}

std::optional<double> relaxation_factor_option(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<double> omega = relaxation_factor_value(*text);
    if (!omega) throw RefusedArgument{value_refusal("--omega", "a relaxation factor above 0 and below 2", *text)};
    return omega;
}

std::string start_file_option(const std::optional<std::string>& text) {
    if (!text) return {};
    // "-" is refused as well as an empty name.
    if (text->empty() || *text == "-")
        throw RefusedArgument{value_refusal("--start", "the name of a file holding X(0) (not -)", *text)};
    return *text;
}

RightHandSide right_hand_side_option(const std::string& text) {
    if (text.empty() || text == "-")
        throw RefusedArgument{value_refusal("--rhs", "a file name (not -) or row-sums", text)};
    // "row-sums" is tested before a file name is accepted, so a file by that name cannot be given
    // here.
    if (text == "row-sums") return RightHandSide{true, true, {}};
    return RightHandSide{true, false, text};
}

}  // namespace itersolve
