#include "io/own_path.hpp"

#include <cerrno>
#include <cstdint>
#include <string>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace torva {

#ifdef __APPLE__

Result<std::filesystem::path, std::error_code> own_executable_path() {
    std::uint32_t size = 0;
    (void)_NSGetExecutablePath(nullptr, &size);  // asks for the size it needs
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return err(std::make_error_code(std::errc::filename_too_long));
    }
    buffer.resize(buffer.find('\0'));
    // The path dyld gives may hold links and "..": the folder beside the real file is wanted.
    std::error_code error;
    auto path = std::filesystem::canonical(buffer, error);
    if (error) return err(error);
    return path;
}

#else

Result<std::filesystem::path, std::error_code> own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return err(error);
    return path;
}

#endif

}  // namespace torva
