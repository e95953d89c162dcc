#include <algorithm>

#include <orvel/text.hpp>

#include "app/cli.hpp"

namespace orvel {
namespace {

// The element after the first one equal to `switch_name`; none when there is no
// such element or it is the last. Later occurrences are never looked at.
std::optional<std::string> value_after_first(std::span<const std::string> args, std::string_view switch_name) {
    const auto found = std::find(args.begin(), args.end(), switch_name);
    if (found == args.end() || std::next(found) == args.end()) return std::nullopt;
    return *std::next(found);
}

}  // namespace

std::optional<std::string> install_mode_value(std::span<const std::string> args) {
    return value_after_first(args, "--install");
}

std::optional<std::string> log_path_value(std::span<const std::string> args) {
    return value_after_first(args, "--log");
}

std::vector<std::string> parse_install_ids(std::string_view value) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view piece = trim_unicode_white_space(value.substr(start, comma - start));
        if (!piece.empty()) ids.emplace_back(piece);
        start = comma + 1;
    }
    return ids;
}

}  // namespace orvel
