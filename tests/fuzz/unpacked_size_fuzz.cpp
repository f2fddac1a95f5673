// The downloaded build's zip, read for its unpacked size (the free-space check before the
// unpack) from its central directory alone. The archive's digest was checked before, so this
// reads what the release host chose to publish.
#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "install/unpack/unpacked_size.hpp"
#include "io/unique_fd.hpp"

namespace torva::fuzz {
namespace {

// One in-memory file for every input, named through /proc so the reader opens it as it opens a
// download.
class ArchiveFile {
  public:
    ArchiveFile() : fd_(::memfd_create("fuzz-archive", MFD_CLOEXEC)) { require(fd_.valid()); }

    std::string hold(const std::uint8_t* data, std::size_t size) const {
        require(::ftruncate(fd_.get(), 0) == 0);
        require(::pwrite(fd_.get(), data, size, 0) == static_cast<ssize_t>(size));
        return "/proc/self/fd/" + std::to_string(fd_.get());
    }

  private:
    UniqueFd fd_;
};

struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

// The largest size the central directory states for one entry; nothing when the archive cannot
// be read.
std::optional<std::uint64_t> largest_entry(const std::string& path) {
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), std::size_t{64} * 1024) !=
        ARCHIVE_OK)
        return std::nullopt;
    std::uint64_t largest = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int code = archive_read_next_header(reader.get(), &entry);
        if (code == ARCHIVE_EOF) return largest;
        if (code < ARCHIVE_WARN) return std::nullopt;
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0)
            largest = std::max(largest, static_cast<std::uint64_t>(archive_entry_size(entry)));
    }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const torva::fuzz::ArchiveFile file;
    const std::string path = file.hold(data, size);
    auto size_of_build = torva::unpacked_size(path);
    if (!size_of_build) return 0;
    // The whole is never smaller than one of its parts: a sum that wrapped past 2^64 would let a
    // build claiming more than any disk holds pass the free-space check.
    auto largest = torva::fuzz::largest_entry(path);
    torva::fuzz::require(largest.has_value() && *size_of_build >= *largest);
    return 0;
}
