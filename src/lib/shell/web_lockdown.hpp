#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/result.hpp"

namespace torva {

// The web view holds a native bridge, so the page gets no more than the launcher needs: its
// content process in WebKit's sandbox, no permissions, no downloads and no windows of its own.

// Whether this machine can start WebKit's sandbox; the error says why not.
Result<Unit, std::string> web_sandbox_available();

// Runs the context's web processes in WebKit's sandbox. Must come before any web view exists.
// Where the sandbox cannot start, the page still shows and standard error says it runs without.
void sandbox_web_content(WebKitWebContext* context);

// Cancels every download the context starts.
void refuse_downloads(WebKitWebContext* context);

// Denies every permission request of the view and every window it asks to open.
void refuse_permissions_and_windows(WebKitWebView* view);

}  // namespace torva
