// The one way every backend runs: writes taken in batches by writer
// threads, each batch one transaction answered only after its commit;
// reads on reader threads of their own, so a slow write never holds up a
// page. Each thread keeps its own connection and opens a new one when the
// engine lost it.
#pragma once

#include "db_connection.h"

struct Threads {
  int writers;
  int readers;
  std::size_t batch; // writes in one transaction at the most
};

// Starts the threads once a writer's connection opens.
Result<std::unique_ptr<Storage>> threadedStorage(Connect connect, Threads threads, Pace pace);
