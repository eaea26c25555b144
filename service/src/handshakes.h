// TLS handshakes under way, across the I/O threads. The checker opens a
// connection for each upload, so a handshake is nearly always an upload a
// few milliseconds off: with many under way, the storage writer waits a
// moment for them so that they share one flush to disk (threaded_storage).
#pragma once

#include <atomic>

namespace handshakes {

inline std::atomic<int> underWay{0};

} // namespace handshakes
