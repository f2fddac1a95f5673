#pragma once

#include <curl/curl.h>

#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace torva {

// The HTTP client's failure as http: its own text, with the detail libcurl wrote when it has one.
LauncherError http_error(CURLcode code, std::string_view detail = {});

// The JSON library's failure as json, keeping its description.
LauncherError json_error(const nlohmann::json::exception& error);

}  // namespace torva
