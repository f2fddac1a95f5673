/*
 * Runs shell scripts through run_process under "unshare -m", which gives each its own mount
 * namespace. The probe tries a real mount, so its answer covers both the tools and the rights.
 */
#include "support/private_mounts.hpp"

namespace torva::test {

bool can_mount_tmpfs() {
    auto tried = run_process(
        {"unshare", "-m", "sh", "-c", "d=$(mktemp -d) && mount -t tmpfs -o size=1m tmpfs \"$d\""});
    return tried.exit_status == 0;
}

ProcessResult run_with_private_mounts(const std::string& script,
                                      const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
    std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

}  // namespace torva::test
