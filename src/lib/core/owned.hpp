#pragma once

#include <memory>

namespace torva {

// Calls a C library's release function; a null pointer is never passed to it.
template <auto release>
struct Release {
    template <typename T>
    void operator()(T* object) const {
        if (object != nullptr) release(object);
    }
};

// Owns one object of a C library, released by `release` (curl_easy_cleanup, X509_free,
// g_object_unref, ...).
template <typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

}  // namespace torva
