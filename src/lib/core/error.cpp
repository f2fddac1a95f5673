/*
 * Builds each kind of error through a named factory and turns it into the text the page gets. The
 * overloads for system errors all end in io(std::string), so they share one wording. The prefix is
 * not stored but added by display(), which to_json() then wraps as a JSON string.
 */
#include "core/error.hpp"

#include <cstring>

#include "core/json.hpp"

namespace torva {

LauncherError LauncherError::io(std::string description) {
    return {ErrorKind::io, std::move(description)};
}

std::string os_error_text(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

LauncherError LauncherError::io(const std::error_code& code) {
    return io(os_error_text(code));
}

LauncherError LauncherError::io(const std::filesystem::filesystem_error& error) {
    // Only the code is kept: the paths and the wording in the exception's what() do not reach the
    // page.
    return io(error.code());
}

LauncherError LauncherError::io_errno(int errno_value) {
    // An errno value is a POSIX number, which the generic category gives its text for.
    return io(std::error_code(errno_value, std::generic_category()));
}

LauncherError LauncherError::http(std::string description) {
    return {ErrorKind::http, std::move(description)};
}

LauncherError LauncherError::json(std::string description) {
    return {ErrorKind::json, std::move(description)};
}

LauncherError LauncherError::path(std::string message) {
    return {ErrorKind::path, std::move(message)};
}

LauncherError LauncherError::integrity(const std::string& expected, const std::string& got) {
    return {ErrorKind::integrity, "expected sha256 " + expected + ", got " + got};
}

LauncherError LauncherError::integrity_text(std::string message) {
    return {ErrorKind::integrity, std::move(message)};
}

LauncherError LauncherError::manifest(std::string platform_key) {
    // The message is the bare platform key; display() puts the sentence around it, so a key `k`
    // shows as "manifest: missing client.k entry".
    return {ErrorKind::manifest, std::move(platform_key)};
}

LauncherError LauncherError::install(std::string message) {
    return {ErrorKind::install, std::move(message)};
}

LauncherError LauncherError::cancelled() {
    // is_cancellation() compares kind and message with this value, so an install error with this
    // same text counts as a cancellation, and one with added detail does not.
    return install("cancelled");
}

LauncherError LauncherError::launch(std::string message) {
    return {ErrorKind::launch, std::move(message)};
}

LauncherError LauncherError::auth(std::string message) {
    return {ErrorKind::auth, std::move(message)};
}

std::string LauncherError::display() const {
    switch (kind_) {
        case ErrorKind::io:
            return "io: " + message_;
        case ErrorKind::http:
            return "http: " + message_;
        case ErrorKind::json:
            return "json: " + message_;
        case ErrorKind::path:
            return "path: " + message_;
        case ErrorKind::integrity:
            return "integrity: " + message_;
        case ErrorKind::manifest:
            return "manifest: missing client." + message_ + " entry";
        case ErrorKind::install:
            return "install: " + message_;
        case ErrorKind::launch:
            return "launch: " + message_;
        case ErrorKind::auth:
            return "auth: " + message_;
    }
    // Reached only if kind_ holds no declared enumerator.
    return message_;
}

std::string LauncherError::to_json() const {
    // dump_json escapes quotes and control characters and replaces invalid UTF-8, so a message
    // quoting odd file names still serialises.
    return dump_json(Json(display()));
}

}  // namespace torva
