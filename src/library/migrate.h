// Moving a library into another catalogue and store (Library::CopyTo, for
// "kivo migrate"): first its catalogue, by db/pg/copy_catalogue.h, then its
// files (the local data directory into an object store, say): every file
// the catalogue names and every current thumbnail, each checked by its
// SHA-256 once it is there.
//
// Rules for the files:
//  1. The source is only read; the catalogue is only read.
//  2. A file is written to the target whole or not at all (Store::PutFile),
//     and counts as moved only after the target's bytes, read back, hash to
//     the source's. So a run that is interrupted can simply be run again:
//     what is in the target with the right bytes is verified and left, what
//     is missing or differs is written again, and nothing is written twice
//     under two names.
//  3. A file the catalogue names that the source lacks is reported, not an
//     error: the library is moved as it is.
// No server may be using the library meanwhile: a file replaced during the
// run could be checked against bytes it no longer has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pg/copy_catalogue.h"
#include "util/error.h"

namespace kivo::storage {
class Store;
}

namespace kivo::library {

struct CopyReport {
  int64_t written = 0;        // files and thumbnails written to the target
  int64_t already_there = 0;  // found in the target with the right bytes
  int64_t bytes_written = 0;
  std::vector<std::string> missing;  // named by the catalogue, not in the source

  // One line: "moved N files (B bytes), M already there, K missing".
  std::string Summary() const;
};

// What CopyTo tells as it goes: the catalogue's copy once it is done
// (catalogue), then the name of each file or thumbnail it is about to check
// or write (file). Either may be empty.
struct CopyProgress {
  std::function<void(const db::CatalogueCopyReport&)> catalogue;
  std::function<void(std::string_view name)> file;
};

// Where CopyTo copies the library to; at least one of the two.
struct MigrateTarget {
  // The catalogue: the SQLite rows of the library's catalogue (rows) go
  // into the PostgreSQL database at database_url. Both or neither.
  db::DB* rows = nullptr;
  std::string database_url;
  // The files: the current files and version copies the catalogue names,
  // and the thumbnails of the assets' current versions, go into store.
  const storage::Store* store = nullptr;
};

struct MigrateReport {
  std::optional<db::CatalogueCopyReport> catalogue;
  std::optional<CopyReport> files;
};

// CopyTo: the catalogue first (db::CopyCatalogueToPostgres, its rules and
// errors), then the files (rules above). Stops at the first failure to
// read, write or verify, with its error: the catalogue copy's, or "copy
// <name>: ...", "verify <name>: the copy's bytes differ"; what was moved
// before stays moved.

}  // namespace kivo::library
