// A build's file list, published beside the manifest: an update fetches by its offsets and
// places files by its paths.
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "install/release/file_list.hpp"

namespace torva::fuzz {
namespace {

void check(const FileList& list) {
    std::uint64_t total = 0;
    for (const auto& entry : list.entries) {
        // Nobody but the player may change what a build holds.
        require((entry.mode & ~0755U) == 0);
        if (entry.type != EntryType::file) continue;
        std::uint64_t end = 0;
        require(!__builtin_add_overflow(entry.data.offset, entry.data.length, &end));
        require(end <= list.archive_size_bytes);
        // A table is cut from the companion the list names, whole records only.
        if (entry.chunks) {
            require(list.chunk_tables.has_value());
            require(!__builtin_add_overflow(entry.chunks->offset, entry.chunks->length, &end));
            require(end <= list.chunk_tables->size_bytes);
            require(entry.chunks->length > 0 && entry.chunks->length % kChunkRecordBytes == 0);
        }
        // The sizes it states add up to what it says the build needs on disk, without wrapping.
        require(!__builtin_add_overflow(total, entry.size, &total));
    }
    require(total == list.unpacked_bytes);
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    auto list = parse_file_list(fuzz::as_text(data, size));
    if (!list.ok()) return 0;
    fuzz::check(list.value());
    // The list kept beside an installed build is this one written again: it reads back whole.
    const std::string kept = dump_json(encode_file_list(list.value()));
    auto again = parse_file_list(kept);
    fuzz::require(again.ok());
    fuzz::require(again->entries.size() == list->entries.size());
    fuzz::require(dump_json(encode_file_list(again.value())) == kept);
    return 0;
}
