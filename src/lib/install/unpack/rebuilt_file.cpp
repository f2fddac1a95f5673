/*
 * Carries out a plan's steps in order, with `next_step_` as the cursor shared by `fetched` and
 * `finish`. Each fetched chunk first pulls in the copy steps before it, and `finish` runs those
 * left at the end, then compares size and digest with the list. A block is written before it is
 * handed to the checker. Once `finish` has succeeded the descriptor is gone, so no call may follow
 * it.
 */
#include "install/unpack/rebuilt_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "install/unpack/entry_writer.hpp"
#include "io/fd_io.hpp"

namespace torva {

Outcome<RebuiltFile> RebuiltFile::create(const std::filesystem::path& staged,
                                         const ChunkedRebuild& plan, ChunkSources& sources) {
    std::filesystem::path path = staged / plan.entry->path;
    TORVA_TRY_ASSIGN(file, create_staged_file(path));
    return RebuiltFile(plan, sources, std::move(path), std::move(file));
}

// The plan and the sources are held by address, so both must outlive this object and the one it is
// moved into.
RebuiltFile::RebuiltFile(const ChunkedRebuild& plan, ChunkSources& sources,
                         std::filesystem::path path, UniqueFd file)
    : plan_(&plan),
      sources_(&sources),
      path_(std::move(path)),
      file_(std::move(file)),
      digest_(std::make_unique<BackgroundSha256>()),
      checker_(std::make_unique<ChunkChecker>(*digest_)) {}

RebuiltFile::RebuiltFile(RebuiltFile&& other) noexcept
    : plan_(other.plan_),
      sources_(other.sources_),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      digest_(std::move(other.digest_)),
      checker_(std::move(other.checker_)),
      block_(std::move(other.block_)),
      next_step_(other.next_step_),
      written_(other.written_),
      finished_(other.finished_) {
    // A moved-from path need not be empty, and the old object's destructor would then unlink the
    // file the new one is writing.
    other.path_.clear();
}

RebuiltFile::~RebuiltFile() {
    if (!finished_ && !path_.empty()) ::unlink(path_.c_str());
}

Status RebuiltFile::write_block() {
    // Counted before writing, so a block that would overrun never reaches the file: with 100 bytes
    // listed and 90 written, a block of 20 makes 110 and fails here.
    written_ += block_.size();
    if (written_ > plan_->entry->size)
        return LauncherError::integrity_text(plan_->entry->path + ": more than the listed " +
                                             std::to_string(plan_->entry->size) + " bytes");
    if (auto done = write_all(file_.get(), block_); !done.ok())
        return LauncherError::io(done.error());
    return ok_status();
}

Status RebuiltFile::copy_up_to_fetched() {
    const auto& steps = plan_->steps;
    for (; next_step_ < steps.size() && steps[next_step_].copy; ++next_step_) {
        const ChunkStep& step = steps[next_step_];
        if (step.chunk >= plan_->table->chunks.size())
            return LauncherError::install(plan_->entry->path + ": no chunk " +
                                          std::to_string(step.chunk) + " in its table");
        const Chunk& chunk = plan_->table->chunks[step.chunk];
        TORVA_TRY(sources_->read_unhashed_into(*step.copy, chunk, block_));
        if (Status written = write_block(); !written.ok()) {
            // This chunk has not been given to the checker yet, so the drain in `mismatch_first`
            // would not cover it.
            TORVA_TRY(check_chunk(*step.copy, chunk, block_));
            return written;
        }
        TORVA_TRY(checker_->copied(block_, *step.copy, chunk));
    }
    return ok_status();
}

Status RebuiltFile::mismatch_first(Status status) {
    if (status.ok()) return status;
    TORVA_TRY(checker_->drain());
    return status;
}

Status RebuiltFile::fetched(std::size_t chunk, std::string_view bytes) {
    return mismatch_first(write_fetched(chunk, bytes));
}

Status RebuiltFile::write_fetched(std::size_t chunk, std::string_view bytes) {
    TORVA_TRY(copy_up_to_fetched());
    const auto& steps = plan_->steps;
    // The copy loop stops at a fetched step or at the end, so the end is tested before the step is
    // indexed.
    if (next_step_ == steps.size() || steps[next_step_].chunk != chunk)
        return LauncherError::install(plan_->entry->path + ": chunk " + std::to_string(chunk) +
                                      " came out of its place");
    ++next_step_;
    block_.assign(bytes);
    TORVA_TRY(write_block());
    return checker_->checked(block_);
}

Status RebuiltFile::finish() {
    TORVA_TRY(mismatch_first(copy_up_to_fetched()));
    const ListedEntry& entry = *plan_->entry;
    // Copy steps are used up by now, so a step still left can only be one whose chunk had to be
    // fetched.
    if (next_step_ != plan_->steps.size())
        return LauncherError::install(entry.path + ": a fetched chunk never came");
    // The checker feeds the digest, so it must be emptied before the digest is closed, or the last
    // blocks could be missing from the hash.
    TORVA_TRY(checker_->drain());
    const std::string got = digest_->finish_hex();
    if (written_ != entry.size || got != entry.sha256)
        return LauncherError::integrity_text(entry.path + ": expected sha256 " + entry.sha256 +
                                             ", got " + got);
    if (::fchmod(file_.get(), entry.mode) != 0) return LauncherError::io_errno(errno);
    // `release` gives up the descriptor so it is not closed twice; `finished_` is set only
    // afterwards, so a failed close still gets the file removed.
    if (::close(file_.release()) != 0) return LauncherError::io_errno(errno);
    finished_ = true;
    return ok_status();
}

}  // namespace torva
