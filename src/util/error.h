// Errors are values. Every fallible function returns Result<T> (or Status
// when there is nothing to give back) and never lets an exception escape
// its module.
//
// An Error carries the whole message, innermost cause last:
//   "insert asset: UNIQUE constraint failed: assets.id"
// Each layer adds its own short lower-case context with Wrap(). The kind
// and the system error number of the innermost cause travel with every
// wrap, so a caller can still ask "was this a missing file?" or "did the
// single-row query find nothing?" after any amount of context was added.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kivo {

// What the innermost cause was, for callers that must tell cases apart.
enum class ErrorKind {
  kOther,
  kNoRows,    // a single-row statement found no row (project rename/delete)
  kNotFound,  // a file-system path does not exist (ENOENT)
  kTooLarge,  // a request body went over its limit
  // A row with the same unique key exists already (PostgreSQL's SQLSTATE
  // 23505): a name is taken.
  kUniqueViolation,
  // The transaction lost a race with a concurrent one and the database
  // rolled it back (serialization failure 40001 or deadlock 40P01):
  // running the whole transaction again may succeed.
  kSerialization,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther, int sys_errno = 0)
      : message_(std::move(message)), kind_(kind), errno_(sys_errno) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The errno of the failing system call, or 0 when the cause was not one.
  int sys_errno() const { return errno_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // Returns "context: message" with the same kind and errno.
  Error Wrap(std::string_view context) const& {
    return Error(std::string(context) + ": " + message_, kind_, errno_);
  }
  Error Wrap(std::string_view context) && {
    message_.insert(0, std::string(context) + ": ");
    return std::move(*this);
  }

 private:
  std::string message_;
  ErrorKind kind_;
  int errno_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Builds the error for a failed system call from its errno, in the words of
// the C library ("No such file or directory"), prefixed by context when one
// is given. ENOENT maps to ErrorKind::kNotFound.
Error ErrnoError(int err, std::string_view context = {});

}  // namespace kivo
