// Times the launcher's reading of a build's file list (parse_file_list: the JSON reader, the
// decoding into entries and the entry checks) on synthetic, valid lists of the given sizes.
//   file_list_cost SHAPE ENTRIES...
// SHAPE `files`: folders of a hundred files each, every file with its digest and zip data, as a
// game build publishes them (about 190 bytes an entry, so the 64 MiB cap ends near 340k entries).
// SHAPE `folders`: folders with short names only (about 40 bytes an entry), the one shape in which
// 1.5M entries fit under the cap.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "install/release/file_list.hpp"

namespace {

constexpr std::size_t kFilesPerFolder = 100;
constexpr std::uint64_t kFileSize = 4096;

std::string folder_name(std::size_t index) {
    static constexpr std::string_view kDigits =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name;
    do {
        name += kDigits[index % kDigits.size()];
        index /= kDigits.size();
    } while (index != 0);
    return name;
}

std::string files_list(std::size_t count) {
    const std::string digest(64, 'a');
    std::string entries;
    std::uint64_t unpacked = 0;
    std::uint64_t offset = 0;
    std::size_t written = 0;
    for (std::size_t folder = 0; written < count; ++folder) {
        const std::string dir = "data/" + folder_name(folder);
        if (!entries.empty()) entries += ",\n";
        entries += R"({"path":")" + dir + R"(","type":"dir","mode":493})";
        ++written;
        for (std::size_t file = 0; file < kFilesPerFolder && written < count; ++file, ++written) {
            entries += ",\n";
            entries += R"({"path":")" + dir + "/asset" + std::to_string(file) +
                       R"(.bin","type":"file","mode":420,"size":)" + std::to_string(kFileSize) +
                       R"(,"sha256":")" + digest + R"(","data":{"offset":)" +
                       std::to_string(offset) + R"(,"length":)" + std::to_string(kFileSize) +
                       R"(,"method":0}})";
            offset += kFileSize;
            unpacked += kFileSize;
        }
    }
    // "data" itself comes first, so every folder lies under a listed folder.
    return R"({"format":1,"archiveSha256":")" + digest + R"(","archiveSizeBytes":)" +
           std::to_string(offset) + R"(,"unpackedBytes":)" + std::to_string(unpacked) +
           ",\"entries\":[\n{\"path\":\"data\",\"type\":\"dir\",\"mode\":493},\n" + entries +
           "]}\n";
}

std::string folders_list(std::size_t count) {
    std::string entries;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) entries += ",\n";
        entries += R"({"path":")" + folder_name(i) + R"(","type":"dir","mode":493})";
    }
    return R"({"format":1,"archiveSha256":")" + std::string(64, 'a') +
           R"(","archiveSizeBytes":0,"unpackedBytes":0,"entries":[)" + "\n" + entries + "]}\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_list_cost files|folders ENTRIES...\n");
        return 2;
    }
    const std::string_view shape = argv[1];
    for (int arg = 2; arg < argc; ++arg) {
        const auto count = static_cast<std::size_t>(std::strtoull(argv[arg], nullptr, 10));
        const std::string text = shape == "files" ? files_list(count) : folders_list(count);
        const auto start = std::chrono::steady_clock::now();
        const auto list = torva::parse_file_list(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!list.ok()) {
            std::fprintf(stderr, "%zu entries: %s\n", count, list.error().display().c_str());
            return 1;
        }
        std::printf("%s %9zu entries %6.1f MiB  %9.3f s  %12.0f entries/s\n", argv[1],
                    list->entries.size() - (shape == "files" ? 1 : 0),
                    static_cast<double>(text.size()) / (1 << 20), took.count(),
                    static_cast<double>(count) / took.count());
        std::fflush(stdout);
    }
    return 0;
}
