#include "core/entry_rules.hpp"

namespace torva::entry_rules {

std::vector<std::string_view> moving_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool names_the_destination(std::string_view path) {
    return !path.empty() && path.front() != '/' && moving_components(path).empty();
}

std::optional<std::string> path_problem(std::string_view path) {
    if (path.empty()) return "it has no name";
    if (path.front() == '/') return "it is an absolute path";
    auto parts = moving_components(path);
    if (parts.empty()) return "it names the destination itself";
    for (auto part : parts)
        if (part == "..") return "it climbs out with '..'";
    return std::nullopt;
}

// Only a leading run of '..' is accepted. A '..' after a name is resolved by the kernel from
// wherever that name leads, and the name may be (or later become) another link, so its lexical
// depth proves nothing. A leading '..' climbs through the real folders that hold the link; those
// stay folders, because nothing is ever written through a link and a folder holding the link
// cannot be replaced.
std::optional<std::string> link_target_problem(std::string_view link_path,
                                               std::string_view target) {
    if (target.empty()) return "it is a link with an empty target";
    const std::string quoted = "'" + std::string(target) + "'";
    if (target.front() == '/') return "it is a link to the absolute path " + quoted;
    std::size_t depth = moving_components(link_path).size() - 1;
    bool past_a_name = false;
    for (auto part : moving_components(target)) {
        if (part != "..") {
            past_a_name = true;
        } else if (past_a_name) {
            return "it is a link to " + quoted + ", which climbs back after a name";
        } else if (depth == 0) {
            return "it is a link to " + quoted + ", which points outside the destination";
        } else {
            --depth;
        }
    }
    return std::nullopt;
}

unsigned unpacked_mode(unsigned mode, EntryKind kind) {
    constexpr unsigned kKeptBits = 0755;
    constexpr unsigned kOwnerAll = 0700;
    const unsigned kept = mode & kKeptBits;
    return kind == EntryKind::folder ? kept | kOwnerAll : kept;
}

}  // namespace torva::entry_rules
