// The health check: 200 while the database answers, 503 with the reason
// logged when it does not.
#pragma once

#include "handler.h"
#include "storage.h"

void checkHealth(Storage &storage, Respond respond);
