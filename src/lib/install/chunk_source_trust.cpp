/*
 * Builds the two predicates that decide which installed files may give chunks. The returned
 * functions hold references to `sources` or `installed`, which must outlive them.
 */
#include "install/chunk_source_trust.hpp"

#include "io/open_beneath.hpp"

namespace torva {

SourceTrust source_trust(ReuseCheck check, int installed_root, const InstalledFiles& installed,
                         ChunkSources& sources) {
    // Any regular file qualifies here, because each chunk must then pass `sources.read`.
    if (check == ReuseCheck::content) {
        return {[installed_root](const std::string& path) {
                    return find_beneath(installed_root, path).reached == Reached::file;
                },
                [&sources](const ChunkSource& source, const Chunk& chunk) {
                    return sources.read(source, chunk).ok();
                }};
    }
    return {[installed_root, &installed](const std::string& path) {
                auto recorded = installed.stamps.find(path);
                // Without a recorded stamp there is nothing to compare with, so the file is not
                // used.
                if (recorded == installed.stamps.end()) return false;
                const FoundBeneath found = find_beneath(installed_root, path);
                return found.reached == Reached::file && stamp_of(found.info) == recorded->second;
            },
            {}};
}

}  // namespace torva
