// Moving a library's catalogue from its SQLite file into PostgreSQL: every
// row of every table, then a check of both sides row by row.
//
// Rules:
//  1. The SQLite catalogue is only read, in one snapshot.
//  2. Rows go over with their own keys and values (identifiers, times,
//     version numbers), so what clients know the records by is unchanged.
//     A row whose key the target has already is left as it is: a run that
//     was interrupted can simply be run again and duplicates nothing.
//  3. The copy counts as done only when every table holds the same rows on
//     both sides, compared column by column in key order (times as RFC 3339
//     text, booleans as 0 and 1). A target that held other rows before
//     fails that check, naming the table and the key.
// No server may be using the SQLite catalogue meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "util/error.h"

namespace kivo::db {

struct CatalogueCopyReport {
  // Each table's rows, in the order they were copied.
  std::vector<std::pair<std::string, int64_t>> tables;

  // One line: "copied assets 3, tags 2, ..., every row checked".
  std::string Summary() const;
};

// Copies from into the PostgreSQL database at url, making its schema first
// where it is missing (as PgCatalogue::Open does), then checks it (rules
// above). Errors: "open db: %w" (never with the password), "copy <table>:
// %w", "verify <table>: ..." .
Result<CatalogueCopyReport> CopyCatalogueToPostgres(DB& from, std::string_view url);

}  // namespace kivo::db
