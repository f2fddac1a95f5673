#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torva {

// The window-shell operations the page may call; everything else in their namespaces is refused.
enum class ShellOp { minimize, close, start_dragging, open_url };

// True for names in the shell's own namespaces ("window:", "opener:", "event:", ...).
[[nodiscard]] bool is_shell_op_name(std::string_view name);
// The operation the permission set grants under this name, or nothing.
[[nodiscard]] std::optional<ShellOp> granted_shell_op(std::string_view name);
[[nodiscard]] std::string not_allowed_text(std::string_view name);

// The opener hands only these to the system: http, https, mailto and tel addresses.
[[nodiscard]] bool opener_allows(std::string_view url);

}  // namespace torva
