#pragma once

#include <filesystem>
#include <string>

namespace torva {

// "file://" followed by the absolute form of `path`, every byte but letters, digits, "-._~" and
// "/" percent-encoded: what the system opener is given for a folder, so that no path, whatever
// its bytes, can be read as some other kind of address.
std::string file_uri(const std::filesystem::path& path);

}  // namespace torva
