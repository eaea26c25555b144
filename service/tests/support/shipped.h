// The catalogue and requirements the service ships, loaded once for every
// test that judges against them; a shipped file that fails to load ends the
// run with its reason.
#pragma once

#include "requirements.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

template <class T> T loadedOrAbort(Result<T> loaded) {
  if (loaded.failed()) {
    std::fprintf(stderr, "a shipped file does not load: %s\n", loaded.reason().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

inline const Catalogue &catalogue() {
  static const Catalogue shipped = loadedOrAbort(Catalogue::load(SHIPPED_HARDWARE));
  return shipped;
}

// Requirements from `path`, judged against the shipped catalogue.
inline Requirements shippedCatalogueRequirements(const std::string &path) {
  return loadedOrAbort(loadRequirements(path, catalogue()));
}

inline const Requirements &shipped() {
  static const Requirements requirements = shippedCatalogueRequirements(SHIPPED_REQUIREMENTS);
  return requirements;
}
