#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torva {

// The two texts of a release that reach the game's start: the program to run and the host of
// the server address it is given. Each check answers why the text cannot be used, or nothing.

// `executable` names a file or bundle inside the build, by a name or a relative path: not
// absolute, no "..", no empty part, no backslash or NUL. Nothing outside the build can be meant.
std::optional<std::string> executable_problem(std::string_view executable);

// The host becomes the start of the game's one argument "host:port": a host name (letters,
// digits, "-" and "_" in dot-separated labels, none starting with "-"), an IPv4 literal or a
// bracketed IPv6 literal. Empty is allowed: the game then gets no argument.
std::optional<std::string> server_host_problem(std::string_view host);

}  // namespace torva
