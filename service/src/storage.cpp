#include "postgres_storage.h"
#include "sqlite_storage.h"

std::unique_ptr<Storage> openStorage(const std::string &database, std::string &problem) {
  return isPostgresUri(database) ? openPostgresStorage(database, problem)
                                 : openSqliteStorage(database, problem);
}
