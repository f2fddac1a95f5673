#include "support/fake_program.hpp"

#include <cstdlib>

namespace torva::test {

std::string path_with(const std::filesystem::path& folder) {
    const char* current = std::getenv("PATH");
    return folder.string() + ":" + (current != nullptr ? current : "/usr/bin:/bin");
}

FakeProgram::FakeProgram(const std::string& name, const std::string& script_body)
    : path_("PATH", path_with(bin_.path())) {
    auto script = bin_.path() / name;
    write_file(script, "#!/bin/sh\n" + script_body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

}  // namespace torva::test
