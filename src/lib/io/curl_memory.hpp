#pragma once

namespace torva {

// Starts libcurl once for the process with allocation functions that wipe every block before it
// is freed or moved: its request buffers hold what we post, passwords included, and a freed
// block otherwise keeps its bytes until reused, where a core dump or swap can find them.
void init_curl_once();

}  // namespace torva
