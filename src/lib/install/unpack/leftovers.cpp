/*
 * Empties both staging folders first, then looks in the folder of each of three install records
 * for temporaries that a replace cut short left beside it, and deletes those.
 */
#include "install/unpack/leftovers.hpp"

#include <filesystem>
#include <string>

#include "io/tree_removal.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// "launcher.json.XXXXXX", as the atomic replace names its temporary.
bool is_temporary_of(const std::string& name, const std::string& record) {
    // For "launcher.json", 13 bytes long, a match must be 20 bytes, begin with that name and have
    // a dot at index 13, so neither the record itself nor "launcher.json.bak" is taken for a
    // temporary.
    constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
    return name.size() == record.size() + kSuffix && name.compare(0, record.size(), record) == 0 &&
           name[record.size()] == '.';
}

}  // namespace

Status remove_install_leftovers(const AppContext& context) {
    for (const auto& staging :
         {context.folders.staging_dir(), context.folders.former_staging_dir()})
        if (staging.ok()) TORVA_TRY(remove_tree({*staging, MountedRoot::may_stay_empty}));
    for (const auto& record :
         {context.folders.install_record_path(), context.folders.installed_files_path(),
          context.folders.installed_chunks_path()}) {
        // A record whose path cannot be worked out is passed over, so the others still get their
        // turn.
        if (!record.ok()) continue;
        const std::string record_name = record->filename().string();
        std::error_code ignored;  // no folder yet: no temporaries either
        for (const auto& entry : fs::directory_iterator(record->parent_path(), ignored)) {
            if (!entry.is_regular_file(ignored)) continue;
            if (is_temporary_of(entry.path().filename().string(), record_name))
                TORVA_TRY(remove_file(entry.path()));
        }
    }
    return ok_status();
}

}  // namespace torva
