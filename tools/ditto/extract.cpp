#include "extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "archive_handles.hpp"
#include "core/entry_rules.hpp"
#include "entry_rules.hpp"

namespace torva::ditto {

namespace fs = std::filesystem;

namespace {

// The disk writer's own guards, kept as a second line behind the checks made here. Modes are
// restored exactly (not through the umask) once the set-id and sticky bits and the group's and
// others' write bits have been dropped: an archive made where 0777 is the habit must not install
// a program that any user of the machine could replace before it next receives a launch ticket.
// Folders keep their owner's read, write and search bits, so the player can always remove them.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                            ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
                            ARCHIVE_EXTRACT_TIME;
constexpr size_t kReadBlockSize = size_t{64} * 1024;

std::string error_text(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown error";
}

Failure entry_failure(const std::string& path, const std::string& what) {
    return Failure{"cannot extract entry '" + path + "': " + what};
}

// Only the reader that starts from the central directory: it alone sees the stored modes, and
// an archive cut short (a download that stopped early) loses that directory and fails whole,
// where reading entry by entry from the front would unpack what arrived and call it done.
Result<ReadHandle> open_reader(const fs::path& archive_path) {
    ReadHandle reader(archive_read_new());
    if (!reader) return Failure{"out of memory"};
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlockSize) !=
        ARCHIVE_OK) {
        return Failure{"cannot open archive '" + archive_path.string() +
                       "': " + error_text(reader.get())};
    }
    return reader;
}

Result<WriteDiskHandle> open_writer() {
    WriteDiskHandle writer(archive_write_disk_new());
    if (!writer) return Failure{"out of memory"};
    if (archive_write_disk_set_options(writer.get(), kWriteFlags) != ARCHIVE_OK) {
        return Failure{"cannot set up the disk writer: " + error_text(writer.get())};
    }
    return writer;
}

// Entry paths are then resolved against the destination, so the writer's guard against
// absolute paths applies, and links on the way to the destination itself stay legitimate.
Status enter_destination(const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) {
        return Failure{"cannot create destination '" + destination.string() +
                       "': " + error.message()};
    }
    if (::chdir(destination.c_str()) != 0) {
        return Failure{"cannot enter destination '" + destination.string() +
                       "': " + std::strerror(errno)};
    }
    return ok_status();
}

Status check_entry_type(const std::string& path, archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) {
        return Failure{"refusing entry '" + path + "': hard links are not supported"};
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
        case AE_IFLNK:
            return ok_status();
        default:
            return Failure{"refusing entry '" + path + "': it is not a file, folder or link"};
    }
}

// Refuses a path whose folders include a link already on disk, before the writer would.
Status check_no_link_on_the_way(const std::string& path) {
    fs::path walked;
    fs::path entry_path(path);
    for (auto it = entry_path.begin(); it != entry_path.end(); ++it) {
        if (std::next(it) == entry_path.end()) break;
        walked /= *it;
        std::error_code error;
        auto status = fs::symlink_status(walked, error);
        if (error) return ok_status();  // nothing there yet: the rest will be created
        if (fs::is_symlink(status)) {
            return Failure{"refusing entry '" + path + "': it passes through the link '" +
                           walked.string() + "'"};
        }
    }
    return ok_status();
}

Status check_entry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return Failure{"refusing an entry whose name cannot be read"};
    std::string path = name;
    if (auto checked = check_entry_type(path, entry); !checked.ok()) return checked;
    if (auto checked = check_entry_path(path); !checked.ok()) return checked;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (auto checked = check_link_target(path, target != nullptr ? target : "");
            !checked.ok()) {
            return checked;
        }
    }
    return check_no_link_on_the_way(path);
}

// The disk writer keeps the system's reason in archive_errno() and leaves it out of the text.
std::string writer_error_text(archive* writer) {
    std::string text = error_text(writer);
    int code = archive_errno(writer);
    if (code <= 0) return text;
    std::string reason = std::strerror(code);
    if (text.find(reason) == std::string::npos) text += ": " + reason;
    return text;
}

// The disk writer reports some failures to store data only as warnings, for it cannot tell a
// full disk from a time it could not set. A file left short is a broken install, never a
// detail.
bool lost_data(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
            return true;
        default:
            return false;
    }
}

// Other warnings of the writer (a time that could not be set, say) do not stop the
// extraction; they are reported.
Status judge(int code, archive* writer, const std::string& path) {
    if (code == ARCHIVE_OK) return ok_status();
    if (code == ARCHIVE_WARN && !lost_data(archive_errno(writer))) {
        std::cerr << "ditto: warning: " << path << ": " << writer_error_text(writer) << '\n';
        return ok_status();
    }
    return entry_failure(path, writer_error_text(writer));
}

Status copy_data(archive* reader, archive* writer, const std::string& path) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int code = archive_read_data_block(reader, &block, &size, &offset);
        if (code == ARCHIVE_EOF) return ok_status();
        // The reader reports a checksum mismatch only as a warning; damaged data is fatal here.
        if (code != ARCHIVE_OK) return entry_failure(path, error_text(reader));
        // Even a warning here means the block did not reach the file whole.
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) {
            return entry_failure(path, writer_error_text(writer));
        }
    }
}

// A second look behind the writer's own reports: a file whose writes fell short of the entry
// must not pass for unpacked. Made once all the data is handed over and before the entry is
// finished, because finishing extends a short file to its full size with a hole of zeros.
Status check_size_on_disk(archive_entry* entry, const std::string& path) {
    if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry)) {
        return ok_status();
    }
    struct stat written {};
    if (::lstat(path.c_str(), &written) != 0) {
        return entry_failure(path,
                             std::string("cannot check the written file: ") + std::strerror(errno));
    }
    auto expected = archive_entry_size(entry);
    if (written.st_size != expected) {
        return entry_failure(path, "the file holds " + std::to_string(written.st_size) +
                                       " bytes where the archive has " + std::to_string(expected));
    }
    return ok_status();
}

Status write_entry(archive* reader, archive* writer, archive_entry* entry) {
    std::string path = archive_entry_pathname(entry);
    const auto kind = archive_entry_filetype(entry) == AE_IFDIR ? entry_rules::EntryKind::folder
                                                                : entry_rules::EntryKind::file;
    archive_entry_set_perm(entry, entry_rules::unpacked_mode(archive_entry_perm(entry), kind));
    if (auto header = judge(archive_write_header(writer, entry), writer, path); !header.ok()) {
        return header;
    }
    if (auto data = copy_data(reader, writer, path); !data.ok()) return data;
    if (auto stored = check_size_on_disk(entry, path); !stored.ok()) return stored;
    return judge(archive_write_finish_entry(writer), writer, path);
}

// Reads the next entry; an empty result means the archive has ended.
Result<archive_entry*> next_entry(archive* reader, const fs::path& archive_path) {
    archive_entry* entry = nullptr;
    int code = archive_read_next_header(reader, &entry);
    if (code == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
    if (code == ARCHIVE_WARN) {
        std::cerr << "ditto: warning: " << archive_path.string() << ": " << error_text(reader)
                  << '\n';
    } else if (code != ARCHIVE_OK) {
        return Failure{"cannot read archive '" + archive_path.string() +
                       "': " + error_text(reader)};
    }
    return entry;
}

// Left alone rather than refused: the destination's own mode is the caller's, not the archive's.
bool is_destination_folder(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr && archive_entry_filetype(entry) == AE_IFDIR &&
           names_the_destination(name);
}

Status extract_entries(archive* reader, archive* writer, const fs::path& archive_path) {
    for (;;) {
        auto entry = next_entry(reader, archive_path);
        if (!entry.ok()) return entry.error();
        if (entry.value() == nullptr) return ok_status();
        if (is_destination_folder(entry.value())) continue;
        if (auto checked = check_entry(entry.value()); !checked.ok()) return checked;
        if (auto written = write_entry(reader, writer, entry.value()); !written.ok()) {
            return written;
        }
    }
}

// Closing applies the folder modes and times deferred until the end; freeing is checked too, so
// that nothing that fails this late goes unreported.
Status finish_writing(WriteDiskHandle writer) {
    int closed = archive_write_close(writer.get());
    if (closed == ARCHIVE_WARN && !lost_data(archive_errno(writer.get()))) {
        std::cerr << "ditto: warning: " << writer_error_text(writer.get()) << '\n';
    } else if (closed != ARCHIVE_OK) {
        return Failure{"cannot finish writing: " + writer_error_text(writer.get())};
    }
    if (archive_write_free(writer.release()) != ARCHIVE_OK) {
        return Failure{"cannot finish writing: the disk writer failed to shut down"};
    }
    return ok_status();
}

}  // namespace

Status extract_zip(const ExtractRequest& request) {
    auto reader = open_reader(request.archive);
    if (!reader.ok()) return reader.error();
    auto writer = open_writer();
    if (!writer.ok()) return writer.error();
    if (auto entered = enter_destination(request.destination); !entered.ok()) return entered;
    if (auto extracted =
            extract_entries(reader.value().get(), writer.value().get(), request.archive);
        !extracted.ok()) {
        return extracted;
    }
    return finish_writing(std::move(writer.value()));
}

}  // namespace torva::ditto
