#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace torva::test {

// Puts an executable shell script named `name` first on the search path for the object's life.
class FakeProgram {
  public:
    FakeProgram(const std::string& name, const std::string& script_body);

    [[nodiscard]] const std::filesystem::path& folder() const { return bin_.path(); }

  private:
    TempDir bin_;
    ScopedEnv path_;
};

// An unpacker put first on the search path for the object's life, in front of the real one at
// `real_unpacker`: it unpacks with it, says so (has_unpacked), and then keeps running until it
// is killed or the process that started it is gone. An install stopped after has_unpacked()
// is thus surely stopped while its unpacker runs, however fast the machine unpacks.
class HeldUnpacker {
  public:
    explicit HeldUnpacker(const std::filesystem::path& real_unpacker);

    [[nodiscard]] bool has_unpacked() const;

  private:
    TempDir marks_;
    FakeProgram program_;
};

// A search path with `folder` in front of the current one.
std::string path_with(const std::filesystem::path& folder);

}  // namespace torva::test
