#pragma once

#include <curl/curl.h>

#include <string_view>

#include "core/error.hpp"

namespace torva {

// The HTTP client's failure as http: its own text, with the detail libcurl wrote when it has one.
LauncherError http_error(CURLcode code, std::string_view detail = {});

}  // namespace torva
