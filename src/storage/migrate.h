// Moving a library's files from one store into another (the local data
// directory into an object store, say): every file the catalogue names and
// every current thumbnail, each checked by its SHA-256 once it is there.
//
// Rules:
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
#include <string>
#include <string_view>
#include <vector>

#include "db/catalogue.h"
#include "storage/store.h"
#include "util/error.h"

namespace kivo::storage {

struct CopyReport {
  int64_t written = 0;        // files and thumbnails written to the target
  int64_t already_there = 0;  // found in the target with the right bytes
  int64_t bytes_written = 0;
  std::vector<std::string> missing;  // named by the catalogue, not in the source

  // One line: "moved N files (B bytes), M already there, K missing".
  std::string Summary() const;
};

// What CopyLibraryFiles tells as it goes: the name of each file or
// thumbnail it is about to check or write.
using CopyProgress = std::function<void(std::string_view name)>;

// Copies the current files and version copies that catalogue names, and the
// thumbnails of the assets' current versions, from `from` into `to` (rules
// above). Stops at the first failure to read, write or verify, with its
// error: "copy <name>: ...", "verify <name>: the copy's bytes differ"; what
// was moved before stays moved.
Result<CopyReport> CopyLibraryFiles(db::Catalogue& catalogue, const Store& from, const Store& to,
                                    const CopyProgress& progress = {});

}  // namespace kivo::storage
