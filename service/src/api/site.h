// What the handlers serve from: the storage, the page files, the
// requirements and the audience's sign-in, set up once at start.
#pragma once

#include "admin.h"
#include "assets.h"
#include "audience.h"
#include "privacy.h"
#include "requirements.h"
#include "rollup.h"
#include "storage.h"

#include <chrono>
#include <cstdint>

struct Site {
  Storage &storage;
  const Assets &assets;
  const Requirements &requirements;
  Rollup &rollup;                           // what an upload counts as in the audience figures
  const AdminTokens *adminTokens = nullptr; // none: no audience routes
  SignInLimiter *signIns = nullptr;
  const CellNoise *audienceNoise = nullptr; // set wherever adminTokens is
  ReleaseCache *releases = nullptr;         // likewise
  // How long after a day ends its figures are released (audience_handler).
  std::chrono::seconds releaseGrace{0};
};
