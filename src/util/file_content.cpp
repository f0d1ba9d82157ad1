/*
 * Opens a path, checks on the open descriptor that it names a regular file, and hands back a
 * shared reader together with the modification time. The descriptor passes to the reader, whose
 * destructor closes it; a failure after the open closes it here instead. The size is the one fstat
 * saw at opening, so a later change of the file does not show in it.
 */
#include "util/file_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

namespace {

// Any number of readers may share it: pread keeps no common file position.
class FileContent : public RandomAccessContent {
 public:
  FileContent(int fd, uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileContent() override { ::close(fd_); }
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  uint64_t size() const override { return size_; }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
    for (;;) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      // A signal that interrupts pread is no failure: the same read is tried again.
      if (errno != EINTR) return Fail(ErrnoError(errno, "read " + path_));
    }
  }

 private:
  int fd_;
  uint64_t size_;
  std::string path_;
};

}  // namespace

Result<OpenedFile> OpenFileContent(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return Fail(Error("open: invalid path", ErrorKind::kNotFound, EINVAL));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    Error e = ErrnoError(err, "open " + path);
    // ErrnoError maps only ENOENT to kNotFound, so ENOTDIR gets that kind here, with message and
    // errno kept.
    if (err == ENOTDIR) e = Error(e.message(), ErrorKind::kNotFound, err);
    return Fail(std::move(e));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(ErrnoError(err, "stat " + path));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error("open " + path + ": not a regular file", ErrorKind::kNotFound));
  }
  return OpenedFile{std::make_shared<FileContent>(fd, static_cast<uint64_t>(st.st_size), path),
                    st.st_mtime};
}

}  // namespace kivo
