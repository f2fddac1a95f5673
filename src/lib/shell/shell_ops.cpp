/*
 * Decides by name and address alone what the page may ask of the shell; carrying it out is left to
 * the caller.
 */
#include "shell/shell_ops.hpp"

#include "core/text.hpp"

namespace torva {

bool is_shell_op_name(std::string_view name) {
    return name.find(':') != std::string_view::npos;
}

std::optional<ShellOp> granted_shell_op(std::string_view name) {
    // Names must match exactly, case included, so a new ShellOp stays out of reach until it gets a
    // line here.
    if (name == "window:minimize") return ShellOp::minimize;
    if (name == "window:close") return ShellOp::close;
    if (name == "window:start_dragging") return ShellOp::start_dragging;
    if (name == "opener:open_url") return ShellOp::open_url;
    return std::nullopt;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

bool opener_allows(std::string_view url) {
    // "http://*" and "https://*" need their slashes; "mailto:" and "tel:" anything after.
    return starts_with_ignoring_case(url, "http://") ||
           starts_with_ignoring_case(url, "https://") ||
           starts_with_ignoring_case(url, "mailto:") || starts_with_ignoring_case(url, "tel:");
}

}  // namespace torva
