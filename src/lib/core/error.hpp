#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace torva {

// The nine kinds, in their declared order. A kind is named after its display prefix.
enum class ErrorKind { io, http, json, path, integrity, manifest, install, launch, auth };

// The one native error. The page sees only its display text, so the value carries exactly what
// that text needs: one message.
class [[nodiscard]] LauncherError {
  public:
    static LauncherError io(std::string description);
    static LauncherError io(const std::error_code& code);
    static LauncherError io(const std::filesystem::filesystem_error& error);
    static LauncherError io_errno(int errno_value);
    static LauncherError http(std::string description);
    static LauncherError json(std::string description);
    static LauncherError path(std::string message);
    // "integrity: expected sha256 {expected}, got {got}": the archive is not the one named.
    static LauncherError integrity(const std::string& expected, const std::string& got);
    // "integrity: {message}": the release itself cannot be trusted (its signature).
    static LauncherError integrity_text(std::string message);
    static LauncherError manifest(std::string platform_key);
    static LauncherError install(std::string message);
    // "install: cancelled": the player paused the install; what it had done is kept.
    static LauncherError cancelled();
    static LauncherError launch(std::string message);
    static LauncherError auth(std::string message);

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    [[nodiscard]] bool is_cancellation() const { return *this == cancelled(); }
    // "kind: ..." exactly as the page receives it.
    [[nodiscard]] std::string display() const;
    // The serialised form: one JSON string holding the display text.
    [[nodiscard]] std::string to_json() const;

    friend bool operator==(const LauncherError&, const LauncherError&) = default;

  private:
    LauncherError(ErrorKind kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind_;
    std::string message_;
};

// The operating system's text for an error code, "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& code);

template <class T>
using Outcome = Result<T, LauncherError>;
using Status = Outcome<Unit>;

inline Status ok_status() {
    return Unit{};
}

}  // namespace torva
