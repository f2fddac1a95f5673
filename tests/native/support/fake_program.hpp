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

// A search path with `folder` in front of the current one.
std::string path_with(const std::filesystem::path& folder);

}  // namespace torva::test
