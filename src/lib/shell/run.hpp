#pragma once

namespace torva {

struct RunOptions {
    bool automation = false;  // only builds made for testing may set it
};

// Builds and runs the launcher until its one window closes; returns the process exit status.
// A player has one launcher: started again while it runs, the launcher brings the running one's
// window to the front and exits with 0 instead of opening a second window on the same folders.
int run(const RunOptions& options);

}  // namespace torva
