#include "postgres_storage.h"
#include "sqlite_storage.h"

std::unique_ptr<Storage> openStorage(const std::string &database, RollupRules rules,
                                     std::string &problem) {
  return isPostgresUri(database) ? openPostgresStorage(database, std::move(rules), problem)
                                 : openSqliteStorage(database, std::move(rules), problem);
}
