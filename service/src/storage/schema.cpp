#include "schema.h"

std::string newerSchemaReason(int version) {
  return "it has schema version " + std::to_string(version) + "; this build knows up to " +
         std::to_string(schemaVersion);
}
