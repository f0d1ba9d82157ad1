/*
 * Works on paths as plain text, except in MakeDirs, which asks the file system. JoinPath and
 * MakeDirs both rely on CleanFilePath, which splits a path at its slashes and rebuilds it from the
 * elements that count. Cleaning looks up no symbolic links, so "a/../b" becomes "b" even where a
 * is a link.
 */
#include "util/path.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace kivo {

std::string CleanFilePath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In "a/../../b" the first ".." drops a; the second finds nothing to drop and is kept,
      // giving "../b". Under a root it vanishes instead, so "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanFilePath(b);
  if (b.empty()) return CleanFilePath(a);
  std::string joined(a);
  joined += '/';
  // A leading slash in b does not restart at the root: "data" and "/x" give "data/x".
  joined += b;
  return CleanFilePath(joined);
}

std::string_view Extension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

Status MakeDirs(const std::string& path, unsigned mode) {
  if (path.find('\0') != std::string::npos) return Fail(ErrnoError(EINVAL, "mkdir " + path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError(ENOTDIR, "mkdir " + path));
  }
  // Make the parent first, then this one.
  std::string clean = CleanFilePath(path);
  size_t slash = clean.rfind('/');
  // The climb stops at a parent that exists, at a single relative name, or just below the root,
  // where slash is 0.
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MakeDirs(clean.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError(err, "mkdir " + path));
  }
  return {};
}

}  // namespace kivo
