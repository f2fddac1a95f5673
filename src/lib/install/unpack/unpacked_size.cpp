#include "install/unpack/unpacked_size.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <limits>
#include <memory>

namespace torva {

namespace {

struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

constexpr std::size_t kReadBlock = std::size_t{64} * 1024;

}  // namespace

std::optional<std::uint64_t> unpacked_size(const std::filesystem::path& archive_path) {
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    if (!reader) return std::nullopt;
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK)
        return std::nullopt;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int code = archive_read_next_header(reader.get(), &entry);
        if (code == ARCHIVE_EOF) return total;
        if (code < ARCHIVE_WARN) return std::nullopt;
        if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) <= 0) continue;
        // Sizes past 2^64 in all are more than any disk holds: the largest size says so, where
        // a sum that wrapped would let the free-space check pass.
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(archive_entry_size(entry)),
                                   &total))
            total = std::numeric_limits<std::uint64_t>::max();
    }
}

}  // namespace torva
