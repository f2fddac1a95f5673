#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_context.hpp"

namespace torva {

enum class InstallPhase { download, verify, extract, done };

// Sends one "install-progress" event. Sending never fails the install.
void emit_progress(const AppContext& context, InstallPhase phase, std::uint64_t bytes,
                   std::uint64_t total, const std::optional<std::string>& message = std::nullopt);

}  // namespace torva
