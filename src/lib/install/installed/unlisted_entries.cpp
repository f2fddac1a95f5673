/*
 * Finds what lies in a folder tree beyond what a file list names. The list is first turned into a
 * map from each path to whether the walk may enter it; the walk then takes open folders from a
 * stack, collects the names the map lacks and pushes the listed folders it meets. The map's keys
 * point into the list's own strings, so the list must outlive the walk. Cancelling is noticed
 * between folders, not within one.
 */
#include "install/installed/unlisted_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "io/unique_fd.hpp"

namespace torva {

namespace {

// Whether the walk may go into a name: only a folder the list needs there.
enum class Listed { entry, folder };

// For "a/b/c.txt" the map gets "a" and "a/b" as folders and the full path as the entry's own type.
std::unordered_map<std::string_view, Listed> listed_names(const FileList& list) {
    std::unordered_map<std::string_view, Listed> names;
    for (const auto& entry : list.entries) {
        const std::string_view path = entry.path;
        // A folder is implied by what lies in it even when the archive has no entry of its own.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1))
            names.emplace(path.substr(0, slash), Listed::folder);
        // Assigned, while implied folders are only emplaced, so an entry's own type wins whether
        // it comes before or after the entries below it.
        names[path] = entry.type == EntryType::dir ? Listed::folder : Listed::entry;
    }
    return names;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A folder already opened but not yet read.
struct Pending {
    UniqueFd folder;
    std::string prefix;  // "" for the root, else "a/b/"
};

class Walk {
  public:
    Walk(const FileList& list, const CancelSignal* cancel)
        : names_(listed_names(list)), cancel_(cancel) {}

    Outcome<std::vector<std::string>> run(int root) {
        // Reading a folder ends by closing its descriptor, so the walk works on a copy and the
        // caller's `root` stays open.
        UniqueFd start(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        if (!start.valid()) return LauncherError::io_errno(errno);
        pending_.push_back({std::move(start), ""});
        while (!pending_.empty()) {
            if (cancel_ != nullptr && cancel_->raised()) return LauncherError::cancelled();
            Pending next = std::move(pending_.back());
            pending_.pop_back();
            TORVA_TRY(read_folder(std::move(next)));
        }
        // The stack and the order of readdir decide when a name is found; sorting makes the result
        // independent of both.
        std::sort(unlisted_.begin(), unlisted_.end());
        return std::move(unlisted_);
    }

  private:
    Status read_folder(Pending at) {
        const int fd = at.folder.get();
        // fdopendir takes the descriptor over only when it succeeds. Until the release below,
        // `at.folder` still closes it on the error path.
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
        if (!dir) return LauncherError::io_errno(errno);
        at.folder.release();  // the listing owns it now
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared each round because a failed openat below may have set it.
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) break;
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            std::string path = at.prefix + std::string(name);
            auto found = names_.find(path);
            if (found == names_.end()) {
                unlisted_.push_back(std::move(path));
                continue;
            }
            if (found->second != Listed::folder) continue;
            // What stands there instead of a real folder is the listed entry's damage, not extra.
            UniqueFd inner(::openat(::dirfd(dir.get()), item->d_name,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.valid()) pending_.push_back({std::move(inner), path + '/'});
        }
        if (errno != 0) return LauncherError::io_errno(errno);
        return ok_status();
    }

    std::unordered_map<std::string_view, Listed> names_;
    const CancelSignal* cancel_;
    std::vector<Pending> pending_;
    std::vector<std::string> unlisted_;
};

}  // namespace

Outcome<std::vector<std::string>> unlisted_entries(int root, const FileList& list,
                                                   const CancelSignal* cancel) {
    return Walk(list, cancel).run(root);
}

}  // namespace torva
