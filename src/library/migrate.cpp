/*
 * Copies a library's catalogue rows, then its files, into another catalogue and store; either half
 * is skipped when its target pointer is null. The file half lists names from the library's own
 * catalogue and passes them one at a time through a single Copier, which gathers the counts. For
 * each name the Copier hashes the source, leaves a target file with the same hash alone, and
 * otherwise writes the file and hashes what the target then gives back. The first error ends the
 * run, and the partial report is dropped with it.
 */
#include "library/migrate.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "db/catalogue.h"
#include "library/library.h"
#include "storage/names.h"
#include "storage/store.h"
#include "util/sha256.h"

namespace kivo::library {

using storage::Space;
using storage::Store;
using storage::StoredFile;

namespace {

using Digest = std::array<uint8_t, 32>;

constexpr size_t kHashBuffer = 256 * 1024;

// Reads stored content front to back as a stream, hashing what passes.
class HashingReader : public Reader {
 public:
  // Keeps only a reference, so content must outlive the reader.
  explicit HashingReader(const RandomAccessContent& content) : content_(content) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = content_.ReadAt(offset_, buf, n);
    if (!got) return got;
    // Only the bytes actually delivered are hashed: if 262144 are asked for and 100 come, the hash
    // and the offset both advance by 100.
    hasher_.Update(std::string_view(buf, *got));
    offset_ += *got;
    return got;
  }
  uint64_t offset() const { return offset_; }
  Digest Finish() { return hasher_.Finish(); }

 private:
  const RandomAccessContent& content_;
  uint64_t offset_ = 0;
  Sha256Hasher hasher_;
};

// The SHA-256 of all of content.
Result<Digest> HashOf(const RandomAccessContent& content) {
  HashingReader reader(content);
  auto buf = std::make_unique<char[]>(kHashBuffer);
  for (;;) {
    auto got = reader.Read(buf.get(), kHashBuffer);
    if (!got) return Fail(std::move(got).error());
    if (*got == 0) break;
  }
  // A read of zero ends the loop even if it comes early. Without this check the hash of a
  // truncated file would pass for the hash of the whole.
  if (reader.offset() != content.size()) return Fail("ended before its size");
  return reader.Finish();
}

Result<StoredFile> OpenIn(const Store& store, Space space, const std::string& name) {
  return space == Space::kFiles ? store.Open(name) : store.OpenThumb(name);
}

// Holds references to both stores and to the progress function, so it must not outlive them. One
// instance serves a whole run, since its report adds up over the calls to Move.
class Copier {
 public:
  Copier(const Store& from, const Store& to, const std::function<void(std::string_view)>& progress)
      : from_(from), to_(to), progress_(progress) {}

  // Moves one file or thumbnail (rule 2 of migrate.h).
  Status Move(Space space, const std::string& name) {
    if (progress_) progress_(name);
    const std::string context = "copy " + name;
    auto source = OpenIn(from_, space, name);
    if (!source) {
      // Only "not found" is tolerated; any other failure to open the source stops the run.
      if (!source.error().Is(ErrorKind::kNotFound)) {
        return Fail(std::move(source).error().Wrap(context));
      }
      report_.missing.push_back(name);
      return {};
    }
    auto want = HashOf(*source->content);
    if (!want) return Fail(std::move(want).error().Wrap(context));
    // Sizes are compared first, so a target file of another length is not read at all. Failing to
    // open or hash the target's file is no error here: it falls through to a fresh write.
    if (auto there = OpenIn(to_, space, name);
        there && there->content->size() == source->content->size()) {
      auto have = HashOf(*there->content);
      if (have && *have == *want) {
        ++report_.already_there;
        return {};
      }
    }
    if (auto st = Write(space, name, *source->content); !st) {
      return Fail(std::move(st).error().Wrap(context));
    }
    // Opened again after the write, because the handle above, if there was one, dates from before
    // it.
    auto copy = OpenIn(to_, space, name);
    if (!copy) return Fail(std::move(copy).error().Wrap("verify " + name));
    auto got = HashOf(*copy->content);
    if (!got) return Fail(std::move(got).error().Wrap("verify " + name));
    if (*got != *want) return Fail("verify " + name + ": the copy's bytes differ");
    ++report_.written;
    report_.bytes_written += static_cast<int64_t>(source->content->size());
    return {};
  }

  // Moves the report out, so call it once, after the last Move.
  CopyReport TakeReport() { return std::move(report_); }

 private:
  Status Write(Space space, const std::string& name, const RandomAccessContent& content) {
    HashingReader reader(content);
    if (space == Space::kFiles) return to_.PutFile(name, reader);
    // Thumbnails are small JPEGs: whole in memory.
    std::string jpeg(static_cast<size_t>(content.size()), '\0');
    size_t at = 0;
    // A read may return less than asked: 5000 bytes may come as 4096, then 904. A zero read must
    // fail, or the loop would never end.
    while (at < jpeg.size()) {
      auto got = reader.Read(jpeg.data() + at, jpeg.size() - at);
      if (!got) return Fail(std::move(got).error());
      if (*got == 0) return Fail("ended before its size");
      at += *got;
    }
    return to_.PutThumb(name, jpeg);
  }

  const Store& from_;
  const Store& to_;
  const std::function<void(std::string_view)>& progress_;
  CopyReport report_;
};

}  // namespace

std::string CopyReport::Summary() const {
  return "moved " + std::to_string(written) + " files (" + std::to_string(bytes_written) +
         " bytes), " + std::to_string(already_there) + " already there, " +
         std::to_string(missing.size()) + " missing";
}

Result<MigrateReport> Library::CopyTo(const MigrateTarget& to, const CopyProgress& progress) const {
  MigrateReport report;
  if (to.rows != nullptr) {
    auto copied = db::CopyCatalogueToPostgres(*to.rows, to.database_url);
    if (!copied) return Fail(std::move(copied).error());
    // Called before the move below, which would leave the value emptied.
    if (progress.catalogue) progress.catalogue(*copied);
    report.catalogue = std::move(*copied);
  }
  if (to.store == nullptr) return report;
  auto files = CopyFiles(*to.store, progress.file);
  if (!files) return Fail(std::move(files).error());
  report.files = std::move(*files);
  return report;
}

Result<CopyReport> Library::CopyFiles(const Store& to,
                                      const std::function<void(std::string_view)>& progress) const {
  const Store& from = store_;
  auto files = catalogue_.ListCatalogueFiles();
  if (!files) return Fail(std::move(files).error());
  Copier copier(from, to, progress);
  for (const auto& asset : files->Assets) {
    // The current file's name is derived from the id and the recorded name, while a version's copy
    // below goes by its recorded name as it stands.
    if (auto st = copier.Move(Space::kFiles, storage::CurrentName(asset.ID, asset.Filename)); !st) {
      return Fail(std::move(st).error());
    }
  }
  for (const auto& version : files->Versions) {
    if (auto st = copier.Move(Space::kFiles, version.Filename); !st)
      return Fail(std::move(st).error());
  }
  for (const auto& asset : files->Assets) {
    const std::string thumb = storage::ThumbName(asset.ID, asset.Version);
    // A thumbnail is made again whenever it is missing: only one that is
    // there is worth moving, and its absence is no loss.
    if (!from.HasThumb(thumb)) continue;
    // A thumbnail that vanishes after the check above is listed as missing by Move and does not
    // stop the run.
    if (auto st = copier.Move(Space::kThumbs, thumb); !st) return Fail(std::move(st).error());
  }
  return copier.TakeReport();
}

}  // namespace kivo::library
