#include "health_handler.h"

#include "log.h"
#include "metrics.h"

void checkHealth(Storage &storage, Respond respond) {
  storage.check([respond = std::move(respond)](Err err) {
    metrics::storageAnswers(!err.failed());
    if (!err.failed())
      return respond(jsonAnswer(http::status::ok, R"({"state":"ok"})"));
    logFailure("storage", err.reason());
    // The failure's kind, not the engine's words: the answer is public.
    bool writes = err.kind() == ErrKind::WritesFail;
    respond(
        unavailable(writes ? "writes to the scan store fail" : "the scan store does not answer"));
  });
}
