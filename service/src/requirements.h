// The vendor's requirements file, checked once at start-up so that a
// mistake in it stops the service instead of breaking every report.
#pragma once

#include <string>

// Why the file at `path` cannot be used, or "" when it can.
std::string requirementsProblem(const std::string &path);
