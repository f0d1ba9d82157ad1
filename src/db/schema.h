// The catalogue's tables, described once: each backend's DDL
// (SchemaScript) and the table list that a move from SQLite to PostgreSQL
// copies (db/pg/copy_catalogue.cpp) are made from it.
//
// Both databases hold the same tables, keys and cascades. Their types
// differ: a text is TEXT in SQLite and text COLLATE "C" in PostgreSQL (so
// that names sort and compare bytewise there too), an integer INTEGER and
// bigint, a time TEXT holding "2024-05-01T12:34:56Z" and timestamptz, a
// flag INTEGER 0 or 1 and boolean. PostgreSQL's notes and distributions
// also number their rows as they are made (seq), as SQLite's rowid does,
// for the order of those of one second.
#pragma once

#include <string>
#include <vector>

#include "db/backend.h"

namespace kivo::db {

enum class ColumnKind {
  kText,
  kInteger,
  kTime,
  kBool,
  kSerial,  // an integer key that the database gives each new row
  kMade,    // PostgreSQL's count of rows made (SQLite has its rowid); never copied
};

struct ColumnDef {
  const char* name;
  ColumnKind kind;
  // What follows the type: "NOT NULL", "PRIMARY KEY", a default (a bool's
  // as 0 or 1), "REFERENCES ..." (the same words in both dialects).
  const char* constraints = "";
};

struct TableDef {
  const char* name;
  std::vector<ColumnDef> columns;
  // The table's own constraints after its columns (PRIMARY KEY (...),
  // UNIQUE, CHECK), each as both dialects write it.
  std::vector<const char*> constraints;
  const char* key;  // the columns that order rows for a comparison
  // The order rows were made in where it shows (notes and distributions
  // of one second list in it), as a SQLite column; null where it does not.
  const char* made_order = nullptr;
};

struct IndexDef {
  const char* name;
  const char* table;
  const char* columns;  // "(...)" or "USING gin (...)"
  bool sqlite;          // made in SQLite
  bool postgres;        // made in PostgreSQL
};

// Every table, in the order their foreign keys need.
const std::vector<TableDef>& Tables();
// Every index of either database.
const std::vector<IndexDef>& Indexes();

// The statements that make every missing table and index of d, as one
// script; every statement tolerates what exists. PostgreSQL's also makes
// the functions its statements use (kivo_time, kivo_fold) and the
// trigram extension, all in one transaction under one lock, since two
// nodes may start at once.
std::string SchemaScript(Dialect d);

}  // namespace kivo::db
