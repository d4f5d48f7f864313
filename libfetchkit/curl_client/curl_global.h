// Process-wide libcurl initialisation.
#pragma once

namespace curl_httpclient {

// Initialises libcurl once per process with the system allocator's functions.
// Returns 0 when libcurl is ready (at once on every call after the first success), or
// 2 when initialisation failed; a later call then tries again. Thread-safe.
int InitCurlOnce();

}  // namespace curl_httpclient
