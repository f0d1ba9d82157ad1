/*
 * Turns a path and an extension into a Reading. The extension alone picks the kind; the content
 * plays no part in that choice. Images and media are handed on by path, media to an ffprobe child
 * whose output is then parsed, while the other kinds are mapped into memory and handed on as one
 * view of bytes. The readers write straight into the Reading's fields and return a Status, so what
 * was found before a failure stays and the Status becomes the problem text.
 */
#include "metadata/metadata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "metadata/formats.h"
#include "metadata/scan.h"
#include "util/child_process.h"

namespace kivo::metadata {

namespace {

// A new kind needs a row in kExtensions and a case in ReadMapped, or a branch of its own in
// ReadMetadata if it is read by path.
enum class Kind { kNone, kImage, kMedia, kPdf, kStl, kObj, kPly, k3mf, kGltf, kGcode, kDxf };

// The extensions of each kind, separated by spaces.
struct Extensions {
  Kind kind;
  std::string_view names;
};

// Names must be lowercase and at most 8 characters, since KindOf lowercases what it is given and
// turns longer extensions away.
constexpr Extensions kExtensions[] = {
    // Images, and the raw formats libexiv2 reads.
    {Kind::kImage,
     "jpg jpeg jpe tif tiff png webp gif bmp psd jp2 heic heif avif "
     "cr2 cr3 crw nef nrw arw sr2 dng orf rw2 raf pef srw mrw"},
    {Kind::kMedia,
     "mp4 m4v mov mkv webm avi mpg mpeg ts mts m2ts wmv flv 3gp "
     "mp3 wav flac ogg oga opus m4a aac wma aif aiff"},
    {Kind::kPdf, "pdf"},
    {Kind::kStl, "stl"},
    {Kind::kObj, "obj"},
    {Kind::kPly, "ply"},
    {Kind::k3mf, "3mf"},
    {Kind::kGltf, "gltf glb"},
    {Kind::kGcode, "gcode gco g nc ngc cnc tap"},
    {Kind::kDxf, "dxf"},
};

Kind KindOf(std::string_view extension) {
  if (extension.starts_with(".")) extension.remove_prefix(1);
  if (extension.empty() || extension.size() > 8) return Kind::kNone;
  const std::string lower = scan::LowerCopy(extension);
  for (const Extensions& e : kExtensions) {
    // The loop uses up a copy of the row's view word by word, so the table stays whole. Whole
    // words are compared: "jp" does not match "jpg".
    for (std::string_view names = e.names; !names.empty();) {
      if (scan::Word(names) == lower) return e.kind;
    }
  }
  return Kind::kNone;
}

// A file mapped read-only. Stored files never change once they have their
// name, so the mapping cannot be cut short under the reader.
class MappedFile {
 public:
  MappedFile() = default;
  // A copy would unmap the same address a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  // Call it once per object: a second call would overwrite data_ and the first mapping would never
  // be unmapped.
  Status Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(ErrnoError(errno, "open"));
    struct stat st;
    if (fstat(fd, &st) != 0) {
      // close may change errno, so it is saved first.
      const int err = errno;
      close(fd);
      return Fail(ErrnoError(err, "stat"));
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      return Fail("not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxParsedBytes) {
      close(fd);
      return Fail("larger than 2 GiB");
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file opens without a mapping and bytes() gives an
    // empty view.
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        const int err = errno;
        close(fd);
        return Fail(ErrnoError(err, "map"));
      }
      data_ = p;
      // The readers go through once, front to back.
      madvise(p, size_, MADV_SEQUENTIAL);
    }
    // The mapping outlives the descriptor.
    close(fd);
    return {};
  }

  std::string_view bytes() const {
    return data_ == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The mapping ends when this returns, so out must hold copies, not views into bytes.
Status ReadMapped(Kind kind, const std::string& path, Fields& out) {
  MappedFile file;
  if (auto opened = file.Open(path); !opened) return opened;
  const std::string_view bytes = file.bytes();
  switch (kind) {
    case Kind::kPdf: return ReadPdf(bytes, out);
    case Kind::kStl: return ReadStl(bytes, out);
    case Kind::kObj: return ReadObj(bytes, out);
    case Kind::kPly: return ReadPly(bytes, out);
    case Kind::k3mf: return Read3mf(bytes, out);
    case Kind::kGltf: return ReadGltf(bytes, out);
    case Kind::kGcode: return ReadGcode(bytes, out);
    case Kind::kDxf: return ReadDxf(bytes, out);
    // Only kNone, kImage and kMedia would land here, and ReadMetadata sends none of them.
    default: return Fail("no reader");
  }
}

}  // namespace

Status ReadMedia(const std::string& path, Fields& out) {
  // Only the demuxers of the media files kept, and only local files: a
  // playlist cannot make ffprobe open anything else.
  const std::vector<std::string> args = {
      kFfprobe,
      "-hide_banner",
      "-v",
      "error",
      "-threads",
      "1",
      "-protocol_whitelist",
      "file",
      "-format_whitelist",
      "mov,matroska,avi,mp3,flac,ogg,wav,aac,mpeg,mpegts,asf,flv,aiff,mpegvideo",
      "-print_format",
      "json",
      "-show_format",
      "-show_streams",
      "file:" + path};
  auto run = RunChild(
      args, {.seconds = kProbeSeconds, .memory_bytes = kProbeMemory, .max_output = kProbeOutput});
  if (!run) return Fail(run.error().Wrap("ffprobe"));
  // The limits are tested before the exit status, so a run that hit one is reported by that limit.
  // Nothing reaches out before ParseFfprobe.
  if (run->timed_out) return Fail("ffprobe: out of time");
  if (run->output_too_large) return Fail("ffprobe: too much output");
  if (run->exit_status != 0) {
    return Fail("ffprobe: exit status " + std::to_string(run->exit_status));
  }
  return ParseFfprobe(run->output, out);
}

bool HasReader(std::string_view extension) {
  return KindOf(extension) != Kind::kNone;
}

Reading ReadMetadata(const std::string& path, std::string_view extension) {
  Reading r;
  const Kind kind = KindOf(extension);
  Status status;
  // No exception may leave this module; the readers catch their own, and
  // this is the last net (std::bad_alloc from a growing list, say).
  try {
    if (kind == Kind::kNone) {
      status = Fail("no reader for \"" + CleanText(extension) + "\"");
    } else if (kind == Kind::kImage) {
      status = ReadImage(path, r.fields);
    } else if (kind == Kind::kMedia) {
      status = ReadMedia(path, r.fields);
    } else {
      status = ReadMapped(kind, path, r.fields);
    }
  } catch (const std::exception& e) {
    status = Fail(std::string("read metadata: ") + e.what());
  } catch (...) {
    status = Fail("read metadata: unknown exception");
  }
  if (!status) r.problem = CleanText(status.error().message());
  return r;
}

}  // namespace kivo::metadata
