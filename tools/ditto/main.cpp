// ditto: unpacks a downloaded zip archive into a folder, the one form of the command the launcher
// runs. Refuses any entry that could land outside the folder. Silent on standard output.
#include <clocale>
#include <iostream>
#include <optional>
#include <string>

#include "extract.hpp"

namespace {

constexpr const char* kUsage = "usage: ditto -x -k ARCHIVE DEST\n";

std::optional<torva::ditto::ExtractRequest> parse_arguments(int argc, char** argv) {
    if (argc != 5) return std::nullopt;
    if (std::string(argv[1]) != "-x" || std::string(argv[2]) != "-k") return std::nullopt;
    return torva::ditto::ExtractRequest{argv[3], argv[4]};
}

}  // namespace

int main(int argc, char** argv) {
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
        std::cerr << "ditto: " << extracted.failure().message << '\n';
        return 1;
    }
    return 0;
}
