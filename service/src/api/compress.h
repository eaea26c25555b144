// gzip as HTTP speaks it: whether a client's Accept-Encoding takes it, and
// the bytes in that format. Pure, with no request or answer in sight.
#pragma once

#include "result.h"

#include <string>
#include <string_view>

// Whether an Accept-Encoding value takes gzip: a gzip item weighs above 0,
// or, with no gzip item, a "*" item does. An item whose q is malformed
// counts as absent; an empty or missing header takes nothing but identity.
bool takesGzip(std::string_view acceptEncoding);

// `bytes` in the gzip format at zlib's compression `level`, or zlib's
// reason for failing.
Result<std::string> gzipOf(std::string_view bytes, int level);
