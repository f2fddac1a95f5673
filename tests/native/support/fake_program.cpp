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

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Once unpacked, it looks every twentieth of a second whether its parent is still there: a
// launcher killed outright leaves its unpacker behind. The minute is only a guard against a
// hang; running into it fails the unpacking.
std::string held_unpacker_script(const std::filesystem::path& real_unpacker,
                                 const std::filesystem::path& mark) {
    return quoted(real_unpacker.string()) + " \"$@\" || exit\n" + ": > " + quoted(mark.string()) +
           "\n"
           "i=0\n"
           "while kill -0 \"$PPID\" 2>/dev/null; do\n"
           "    [ $i -lt 1200 ] || exit 1\n"
           "    sleep 0.05; i=$((i + 1))\n"
           "done";
}

}  // namespace

HeldUnpacker::HeldUnpacker(const std::filesystem::path& real_unpacker)
    : program_("ditto", held_unpacker_script(real_unpacker, marks_ / "unpacked")) {}

bool HeldUnpacker::has_unpacked() const {
    return std::filesystem::exists(marks_ / "unpacked");
}

}  // namespace torva::test
