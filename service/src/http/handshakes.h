// TLS handshakes under way, across the I/O threads. The checker opens a
// connection for each upload, so a handshake is nearly always an upload a
// few milliseconds off: with many under way, the storage writer may wait a
// moment for them so that they share one flush to disk (uploadLinger).
#pragma once

#include <atomic>

namespace handshakes {

inline std::atomic<int> underWay{0};

} // namespace handshakes
