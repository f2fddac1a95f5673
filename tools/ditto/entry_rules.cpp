/*
 * Turns the shared rules' optional problem text into this tool's Status: no problem becomes
 * success, a problem becomes a Failure naming the entry, and the test for the destination's own
 * name passes through unchanged.
 */
#include "entry_rules.hpp"

#include "core/entry_rules.hpp"

namespace torva::ditto {

namespace {

Status refused_if(const std::string& path, const std::optional<std::string>& problem) {
    if (!problem) return ok_status();
    return Failure{"refusing entry '" + path + "': " + *problem};
}

}  // namespace

bool names_the_destination(const std::string& path) {
    return entry_rules::names_the_destination(path);
}

Status check_entry_path(const std::string& path) {
    return refused_if(path, entry_rules::path_problem(path));
}

Status check_link_target(const std::string& link_path, const std::string& target) {
    // The refusal names the link, not its target.
    return refused_if(link_path, entry_rules::link_target_problem(link_path, target));
}

}  // namespace torva::ditto
