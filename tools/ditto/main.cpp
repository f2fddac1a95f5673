// ditto: unpacks a downloaded zip archive into a folder, the one form of the command the launcher
// runs. Refuses any entry that could land outside the folder. Silent on standard output.
#include <clocale>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "extract.hpp"
#include "result.hpp"

namespace {

// A launcher that is killed mid-install cannot stop its unpacker, and one left behind goes on
// writing into a folder that the next launcher may already be cleaning or unpacking into again.
// Linux can kill us along with the parent; the request is made first thing, and the parent
// recorded before it shows whether the parent died (and we were handed on) before it took
// hold. The kernel's "parent" is the thread that started us: the launcher waits for us on that
// same thread. macOS has no such call, so there the unpacker outlives the launcher.
torva::ditto::Status die_with_parent() {
#ifdef __linux__
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return torva::ditto::Failure{std::string("cannot tie our life to the launcher's: ") +
                                     std::strerror(errno)};
    }
    if (::getppid() != parent) {
        return torva::ditto::Failure{"the process that started us has already exited"};
    }
#endif
    return torva::ditto::ok_status();
}

constexpr const char* kUsage = "usage: ditto -x -k ARCHIVE DEST\n";

std::optional<torva::ditto::ExtractRequest> parse_arguments(int argc, char** argv) {
    if (argc != 5) return std::nullopt;
    if (std::string(argv[1]) != "-x" || std::string(argv[2]) != "-k") return std::nullopt;
    return torva::ditto::ExtractRequest{argv[3], argv[4]};
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write then fails with EFBIG and is reported with the file's name,
    // instead of the signal ending us with nothing said.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    if (auto tied = die_with_parent(); !tied.ok()) {
        std::cerr << "ditto: " << tied.error().message << '\n';
        return 1;
    }
    auto request = parse_arguments(argc, argv);
    if (!request) {
        std::cerr << kUsage;
        return 1;
    }
    // Zip names are UTF-8, and the launcher may run us without a locale; under plain "C" the
    // reader could not turn them into file names.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) (void)std::setlocale(LC_CTYPE, "");
    auto extracted = torva::ditto::extract_zip(*request);
    if (!extracted.ok()) {
        std::cerr << "ditto: " << extracted.error().message << '\n';
        return 1;
    }
    return 0;
}
