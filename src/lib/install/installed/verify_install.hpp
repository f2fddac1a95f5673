#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.hpp"
#include "core/json.hpp"

namespace torva {

struct VerifyReport {
    std::size_t checked = 0;  // files read
    std::size_t damaged = 0;  // there, but not the listed content (or a link to elsewhere)
    std::size_t missing = 0;
    std::vector<std::string> paths;  // the first of the damaged and missing, in list order
};

// How many problem paths a report names; the counts cover them all.
inline constexpr std::size_t kReportedPaths = 20;

// Reads every file of the installed build against its kept file list, with every core, sending
// "install-progress" events of the verify phase over the bytes. Nothing when the build was
// installed without a list (it cannot be verified); install "not installed" when nothing is.
Outcome<std::optional<VerifyReport>> verify_install(const AppContext& context);

Json encode_verify_report(const VerifyReport& report);

}  // namespace torva
