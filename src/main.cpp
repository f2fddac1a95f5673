#include <cstring>

#include "shell/run.hpp"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    torva::RunOptions options;
#ifdef TORVA_AUTOMATION
    // Only test builds can be driven by WebDriver; release builds read no arguments at all.
    options.automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
#endif
    return torva::run(options);
}
