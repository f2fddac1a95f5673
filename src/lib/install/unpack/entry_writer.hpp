#pragma once

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "install/release/file_list.hpp"
#include "install/sha256.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// Creates the file at `path` below a staged folder for writing, with the folders on its way:
// created new or emptied, never reached through a link at its own name, owner-only until done.
Outcome<UniqueFd> create_staged_file(const std::filesystem::path& path);

// Writes one listed file from its compressed bytes as they stream in: inflated on the way (no
// copy of the compressed bytes is kept), hashed, and checked against the list at the end. The
// file is created new (never through a link) and removed again unless finished whole.
class EntryWriter {
  public:
    static Outcome<EntryWriter> create(const std::filesystem::path& folder,
                                       const ListedEntry& entry);
    EntryWriter(EntryWriter&&) noexcept;
    EntryWriter& operator=(EntryWriter&&) = delete;
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;
    ~EntryWriter();

    // Bytes of the entry's compressed data, in order.
    Status feed(std::string_view compressed);
    // Once all `data.length` bytes were fed: fails with the integrity kind, naming the file,
    // unless the file is exactly the listed one. Sets its mode.
    Status finish();

  private:
    struct Inflater;
    EntryWriter(const ListedEntry& entry, std::filesystem::path path, UniqueFd file);
    Status write_out(std::string_view bytes);
    LauncherError damaged(const std::string& what) const;

    const ListedEntry* entry_;
    std::filesystem::path path_;
    UniqueFd file_;
    std::unique_ptr<Inflater> inflater_;
    Sha256 digest_;
    std::uint64_t written_ = 0;
    bool finished_ = false;
};

}  // namespace torva
