#include "cli/option_parsing.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "recio/number_text.hpp"
#include "recio/quoted_text.hpp"

namespace itersolve {

std::string parse_options(const OptionTable& table, const std::vector<std::string>& args) {
    CLI::App app;
    // --help and --version are ordinary flags here: a refused argument wins
    // over them wherever it stands, so the command decides after parsing.
    app.set_help_flag();
    app.allow_extras();
    std::vector<std::string> texts(table.values_.size() + 1);
    for (std::size_t i = 0; i < table.values_.size(); ++i)
        app.add_option(table.values_[i].names, texts[i])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const auto& flag : table.flags_) app.add_flag(flag.names, *flag.target);
    CLI::Option* positional = nullptr;
    if (table.positional_) positional = app.add_option(table.positional_->names, texts.back());

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // The only mismatch left with TakeLast: an option without its value.
        const std::string what = e.what();
        return "option '" + what.substr(0, what.find(':')) + "' needs a value";
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    std::vector<std::string> leftovers = app.remaining();
    // "--" itself is no argument, only the end of the options.
    const auto end_of_options = std::find(leftovers.begin(), leftovers.end(), "--");
    if (end_of_options != leftovers.end()) leftovers.erase(end_of_options);
    if (!leftovers.empty()) return table.refuse_leftover(leftovers.front());

    for (std::size_t i = 0; i < table.values_.size(); ++i) {
        const std::string first_name = table.values_[i].names.substr(table.values_[i].names.rfind(',') + 1);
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
    table.flag("-h,--help", options.help);
    table.flag("--version", options.version);
}

bool same_file(FileSystem& files, const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    if (a == b) return true;
    const auto first = files.identity(a), second = files.identity(b);
    return first && second && *first == *second;
}

std::string value_refusal(std::string_view option, std::string_view expected, const std::string& value) {
    return std::string(option) + ": expected " + std::string(expected) + ", found " + quoted_for_message(value);
}

std::optional<StoppingCriterion> criterion_value(const std::string& text) {
    if (text == "1") return StoppingCriterion::infinity_norm;
    if (text == "2") return StoppingCriterion::euclidean_norm;
    return std::nullopt;
}

std::optional<int> thread_count_value(const std::string& text) {
    std::int32_t count = 0;
    if (parse_integer(text, count) != ParseStatus::ok || count < 1) return std::nullopt;
    return count;
}

}  // namespace itersolve
