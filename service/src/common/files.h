// Reading the files an operator names at start-up (requirements, the
// catalogue, the pages): only a regular file is read, and only up to a cap,
// so that a FIFO, a device or a runaway file is refused at once instead of
// hanging or exhausting the start.
#pragma once

#include "result.h"

#include <cstddef>
#include <string>

// The whole of the regular file at `path`, at most `maxBytes` of it; a
// failure says why in a few words ("is not a regular file", "is larger than
// 1048576 bytes", "cannot be read: No such file or directory").
Result<std::string> readRegularFile(const std::string &path, std::size_t maxBytes);
