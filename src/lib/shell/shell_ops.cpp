#include "shell/shell_ops.hpp"

#include <cctype>

namespace torva {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_shell_op_name(std::string_view name) {
    return name.find(':') != std::string_view::npos;
}

std::optional<ShellOp> granted_shell_op(std::string_view name) {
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
