#pragma once

#include <cstdint>

#include "io/http_client.hpp"

namespace torva {

// The limits of a transfer whose length is known beforehand (a file list, a range of the
// archive): on top of the stall limit, the whole transfer must end within the time the known
// bytes take at the slowest rate the stall limit still accepts, plus one stall time and the
// connect time. A host that keeps a link just busy enough for the stall limit (bursts between
// quiet spells) cannot hold the install past that. Limits without a stall limit stay as they are;
// a total bound already set is kept when it is shorter.
TransferLimits bounded_by_size(TransferLimits limits, std::uint64_t bytes);

}  // namespace torva
