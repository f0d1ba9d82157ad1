// How the API answers failures: one place that turns a situation into a
// status and a one-line plain-text message.
#pragma once

#include <string_view>

#include "http/reply.h"
#include "library/library.h"
#include "util/error.h"

namespace kivo::api {

inline http::Response MethodNotAllowed() {
  return http::TextError(405, "method not allowed");
}
inline http::Response NotFound(std::string_view what = "not found") {
  return http::TextError(404, what);
}
inline http::Response BadRequest(std::string_view message) {
  return http::TextError(400, message);
}
// What a library operation did not find: 404 "not found" for the asset,
// "version not found" for a version of it.
inline http::Response Missing(library::Found found) {
  return NotFound(found == library::Found::kNoVersion ? "version not found" : "not found");
}
// A catalogue or store operation failed: its message goes out unchanged.
inline http::Response ServerError(const Error& error) {
  return http::TextError(500, error.message());
}
// The reply for a failed catalogue or store operation, by the kind of its
// innermost cause: the one place that gives an error kind a status. A
// single-row change that found no row (kNoRows: a project rename or delete)
// is 404 "not found"; every other failure is ServerError's 500.
inline http::Response Failure(const Error& error) {
  if (error.Is(ErrorKind::kNoRows)) return NotFound();
  return ServerError(error);
}

}  // namespace kivo::api
