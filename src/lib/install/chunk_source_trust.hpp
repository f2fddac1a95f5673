#pragma once

#include <functional>
#include <string>

#include "install/chunk_plan.hpp"
#include "install/installed/installed_files.hpp"
#include "install/unpack/chunk_sources.hpp"
#include "install/update_plan.hpp"

namespace torva {

// Which installed files may give their chunks to a rebuilt file, and how far each chunk is
// trusted before it is copied (where every copied chunk is hashed again in any case).
struct SourceTrust {
    std::function<bool(const std::string& path)> usable;
    std::function<bool(const ChunkSource&, const Chunk&)> source_check;  // empty: trusted
};

// An update trusts a file whose size and modification time are still those recorded when it was
// placed; a repair trusts nothing, and reads and hashes each chunk it would copy.
SourceTrust source_trust(ReuseCheck check, int installed_root, const InstalledFiles& installed,
                         ChunkSources& sources);

}  // namespace torva
