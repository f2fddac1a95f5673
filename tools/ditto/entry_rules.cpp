#include "entry_rules.hpp"

#include <string_view>
#include <vector>

namespace torva::ditto {

namespace {

// The components that move somewhere: empty ones (from '//' or a trailing '/') and '.' do not.
std::vector<std::string_view> moving_components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

Failure refusal(const std::string& path, const std::string& reason) {
    return Failure{"refusing entry '" + path + "': " + reason};
}

}  // namespace

bool names_the_destination(const std::string& path) {
    return !path.empty() && path.front() != '/' && moving_components(path).empty();
}

Status check_entry_path(const std::string& path) {
    if (path.empty()) return refusal(path, "it has no name");
    if (path.front() == '/') return refusal(path, "it is an absolute path");
    auto parts = moving_components(path);
    if (parts.empty()) return refusal(path, "it names the destination itself");
    for (auto part : parts) {
        if (part == "..") return refusal(path, "it climbs out with '..'");
    }
    return ok_status();
}

// Only a leading run of '..' is accepted. A '..' after a name is resolved by the kernel from
// wherever that name leads, and the name may be (or later become) another link, so its lexical
// depth proves nothing. A leading '..' climbs through the real folders that hold the link; those
// stay folders, because nothing is ever written through a link and a folder holding the link
// cannot be replaced.
Status check_link_target(const std::string& link_path, const std::string& target) {
    if (target.empty()) return refusal(link_path, "it is a link with an empty target");
    if (target.front() == '/') {
        return refusal(link_path, "it is a link to the absolute path '" + target + "'");
    }
    size_t depth = moving_components(link_path).size() - 1;
    bool past_a_name = false;
    for (auto part : moving_components(target)) {
        if (part != "..") {
            past_a_name = true;
        } else if (past_a_name) {
            return refusal(link_path,
                           "it is a link to '" + target + "', which climbs back after a name");
        } else if (depth == 0) {
            return refusal(link_path, "it is a link to '" + target +
                                          "', which points outside the destination");
        } else {
            --depth;
        }
    }
    return ok_status();
}

}  // namespace torva::ditto
