#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_table.hpp"

namespace torva {

// Serves the embedded page files at torva://localhost/..., registered secure and CORS-enabled so
// the page gets storage and may fetch its manifest, each response under the table's policy.
void register_page_scheme(WebKitWebContext* context, const PageTable& pages);

}  // namespace torva
