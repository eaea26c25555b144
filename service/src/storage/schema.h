// The schema's version: every database records the version of the tables
// it holds (SQLite in its user_version, PostgreSQL in a schema_version
// table), and a start brings it up to this build's by the backend's
// migrations, in order, each in a transaction of its own.
//
// Version 1: the tables of a fresh database of the first versioned build
// (scans with their profile, the rollup, the facets and their judge, the
// audience secret, the releases). A database from before versions, of
// that shape or any earlier one, is brought to it without losing a row.
#pragma once

#include <string>

constexpr int schemaVersion = 1;

// Why a database of `version` (newer than this build's) is not used.
std::string newerSchemaReason(int version);
