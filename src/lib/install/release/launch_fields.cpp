/*
 * Checks the two release texts that take part in starting the game: the executable's path inside
 * the build and the server's host. Both checks work on the text alone, without touching the disk
 * or looking up a name, and return a reason that the caller can put into its own message. The host
 * is tried as a dotted name first and as a bracketed IPv6 address second.
 */
#include "install/release/launch_fields.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace torva {

namespace {

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_host_label(std::string_view label) {
    return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' &&
           std::all_of(label.begin(), label.end(), is_label_character);
}

bool is_host_name(std::string_view host) {
    if (host.size() > kMaxHostName + 1) return false;
    if (host.back() == '.') host.remove_suffix(1);  // the root, as in "example.com."
    if (host.empty()) return false;
    // Takes one label per round, so "a..b" fails on the empty label between the dots.
    for (;;) {
        const auto dot = host.find('.');
        if (!is_host_label(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        host.remove_prefix(dot + 1);
    }
}

bool is_bracketed_ipv6(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    // The address is read as a C string: a NUL would hide whatever follows it from the check.
    if (host.find('\0') != std::string_view::npos) return false;
    // inet_pton wants the address without brackets and ending in NUL, hence the copy.
    const std::string inside(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inside.c_str(), &address) == 1;
}

}  // namespace

std::optional<std::string> executable_problem(std::string_view executable) {
    if (executable.empty()) return "it is empty";
    if (executable.front() == '/') return "it is an absolute path";
    if (executable.find('\\') != std::string_view::npos) return "it holds a backslash";
    if (executable.find('\0') != std::string_view::npos) return "it holds a NUL character";
    // Looks at whole parts, so "..data/game" passes while "bin/../game" does not. A slash at the
    // end leaves an empty last part and is refused.
    for (std::string_view rest = executable;;) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty()) return "it has an empty path part";
        if (part == "..") return "it climbs out of the build with \"..\"";
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

std::optional<std::string> server_host_problem(std::string_view host) {
    if (host.empty() || is_host_name(host) || is_bracketed_ipv6(host)) return std::nullopt;
    return "it is not a host name, an IPv4 address or a bracketed IPv6 address";
}

}  // namespace torva
