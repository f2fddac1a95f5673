#pragma once

namespace torva {

struct RunOptions {
    bool automation = false;  // only builds made for testing may set it
};

// Builds and runs the launcher until its one window closes; returns the process exit status.
int run(const RunOptions& options);

}  // namespace torva
