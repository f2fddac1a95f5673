#pragma once

#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace torva::test {

// Whether this machine lets a test mount a tmpfs of its own (unshare -m needs mount rights).
bool can_mount_tmpfs();

// Runs the sh `script` in a mount namespace of its own: what it mounts is seen only by it and
// what it starts, and is gone when it ends. `args` are "$0", "$1"…
ProcessResult run_with_private_mounts(const std::string& script,
                                      const std::vector<std::string>& args,
                                      const ProcessOptions& options);

}  // namespace torva::test
