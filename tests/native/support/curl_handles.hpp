#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/owned.hpp"

// Owning handles for the tests that drive a server with libcurl directly.
namespace torva::test {

using CurlPtr = Owned<CURL, curl_easy_cleanup>;
using SlistPtr = Owned<curl_slist, curl_slist_free_all>;

inline SlistPtr make_list(const std::vector<std::string>& items) {
    SlistPtr list;
    for (const auto& item : items) {
        curl_slist* longer = curl_slist_append(list.get(), item.c_str());
        if (longer == nullptr) throw std::runtime_error("curl_slist_append failed");
        static_cast<void>(list.release());
        list.reset(longer);
    }
    return list;
}

}  // namespace torva::test
