#pragma once

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Owning handles for the tests that drive a server with libcurl directly.
namespace torva::testing {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

inline SlistPtr make_list(const std::vector<std::string>& items) {
    SlistPtr list(nullptr, &curl_slist_free_all);
    for (const auto& item : items) {
        curl_slist* longer = curl_slist_append(list.get(), item.c_str());
        if (longer == nullptr) throw std::runtime_error("curl_slist_append failed");
        static_cast<void>(list.release());
        list.reset(longer);
    }
    return list;
}

}  // namespace torva::testing
