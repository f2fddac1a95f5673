/*
 * Gathers the facts about GPU and environment first and decides from them separately, so
 * choose_compositing depends on nothing but its argument.
 */
#include "shell/rendering_choice.hpp"

#include <system_error>

namespace torva {

namespace {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    // A directory that is missing or unreadable sets ec and ends the loop, which counts as having
    // no render node; nothing is thrown for it.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// "1" and even "false" count as set.
bool set_and_not_zero(const std::optional<std::string>& value) {
    return value.has_value() && !value->empty() && *value != "0";
}

}  // namespace

RenderingFacts rendering_facts(const std::filesystem::path& dri, const EnvLookup& env) {
    return RenderingFacts{
        .gpu_render_node = has_render_node(dri),
        .compositing_forced = set_and_not_zero(env("WEBKIT_FORCE_COMPOSITING_MODE")),
    };
}

Compositing choose_compositing(const RenderingFacts& facts) {
    if (facts.gpu_render_node || facts.compositing_forced) return Compositing::webkit_default;
    return Compositing::off;
}

}  // namespace torva
