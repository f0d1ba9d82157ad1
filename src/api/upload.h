// Receiving an uploaded file: the multipart body of POST "/api/assets" and
// POST "/api/assets/{id}/versions", streamed straight into the store.
//
// The file part goes from the socket into the form reader's fixed buffer
// and from there, uncopied, to a temporary file in the store
// (library::Library::Receive), so an upload
// costs no more memory for 1 GiB than for 1 KiB and its bytes are written
// once; they are complete in the store before the form is handed over, and
// the caller renames the temporary file into place when everything else has
// succeeded. Whatever goes wrong, the temporary file is removed, so no
// partial or orphan file is ever left under a name anyone can reach.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "library/library.h"

namespace kivo::api {

// The largest request body an upload may have (the limit the route table
// declares; the session answers 413 to a body over it).
inline constexpr uint64_t kMaxUploadBody = 1ull << 30;
// The largest text field ("description") an upload form may carry.
inline constexpr size_t kMaxFormValue = 1 << 20;

struct UploadForm {
  library::Received file;        // the bytes of the "file" part, complete in the store
  library::FileDetails details;  // its name, reduced to its last path element, and the
                                 // part's own Content-Type, or ""
  // The first "description" text field, when the form has one.
  std::optional<std::string> description;
};

// Reads the body to its end as a multipart/form-data form and stores the
// first file part named "file" under a temporary name for asset id. Other
// file parts and text fields but "description" are skipped unread.
//
// Gives the form, or the reply to send: 400 "parse form: <reason>" when the
// body is not a multipart form or is malformed (a field over its limit also
// closes the connection; a body over kMaxUploadBody gets the route's refusal,
// 400 "parse form: request body too large", from the route table);
// 400 "missing file: no such file" when the form has no such file part; 400
// "file name extension too long (at most 128 bytes)" when the file part's
// name could not be stored (checked before anything is written; the
// connection is closed, since the rest of the body is not read); 500 with
// the store's message when the temporary file cannot be written. Nothing
// stays on disk after a failure.
std::expected<UploadForm, http::Response> ReadUploadForm(http::Request& req,
                                                         const library::Library& library,
                                                         std::string_view id);

}  // namespace kivo::api
