#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_context.hpp"

namespace torva {

enum class InstallPhase { download, verify, extract, done };

// The line the page shows under an install's progress. Every text a player reads there is
// spelled once, in progress.cpp, by the step that says it.
class ProgressNote {
  public:
    // Download
    static ProgressNote retrying(int attempt, int attempts);
    // Verify: the archive's digest, and the files of an installed build.
    static ProgressNote checking_digest();
    static ProgressNote digest_matches();
    static ProgressNote checking_installed_files();  // before an update, to reuse what is current
    static ProgressNote checking_files();            // the player's own file check
    // Unpack and place
    static ProgressNote unpacking();
    static ProgressNote unpacked();
    static ProgressNote placing_unchanged_files();
    // Done
    static ProgressNote installed();

    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    explicit ProgressNote(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Sends one "install-progress" event. Sending never fails the install.
void emit_progress(const AppContext& context, InstallPhase phase, std::uint64_t bytes,
                   std::uint64_t total, const std::optional<ProgressNote>& note = std::nullopt);

}  // namespace torva
