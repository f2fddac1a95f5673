#include "install/unpack/leftovers.hpp"

#include <filesystem>
#include <string>

namespace torva {

namespace fs = std::filesystem;

namespace {

// "launcher.json.XXXXXX", as the atomic replace names its temporary.
bool is_temporary_of(const std::string& name, const std::string& record) {
    constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
    return name.size() == record.size() + kSuffix && name.compare(0, record.size(), record) == 0 &&
           name[record.size()] == '.';
}

}  // namespace

void remove_install_leftovers(const AppContext& context) {
    std::error_code ignored;
    for (const auto& staging :
         {context.folders.staging_dir(), context.folders.former_staging_dir()})
        if (staging.ok()) fs::remove_all(*staging, ignored);
    for (const auto& record :
         {context.folders.install_record_path(), context.folders.installed_files_path()}) {
        if (!record.ok()) continue;
        const std::string record_name = record->filename().string();
        for (const auto& entry : fs::directory_iterator(record->parent_path(), ignored)) {
            if (!entry.is_regular_file(ignored)) continue;
            if (is_temporary_of(entry.path().filename().string(), record_name))
                fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace torva
