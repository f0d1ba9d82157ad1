// Notes ("/api/assets/{id}/notes", ".../notes/{noteId}") and distributions
// ("/api/assets/{id}/distributions", ".../distributions/{distId}") of an
// asset. The single-record routes do not look the asset up: an id that
// matches nothing changes nothing and still succeeds.
#include "api/errors.h"
#include "api/handler.h"
#include "db/catalogue.h"
#include "http/json_body.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// Reads the list afresh on each call, so updateNote, which calls this after its write, answers
// with the notes as the catalogue then holds them.
http::Response NotesReply(db::Catalogue& db, const std::string& asset_id, int status) {
  auto notes = db.ListAssetNotes(asset_id);
  if (!notes) return ServerError(notes.error());
  return http::writeJSON(status, http::Json(*notes));
}

}  // namespace

// The list routes have found the asset before their operations run
// (missingAsset).
http::Response Handler::listNotes(http::Request& req) const {
  return NotesReply(*DB, req.PathValue("id"), 200);
}

http::Response Handler::addNote(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto body = http::ReadJSONBody(req);
  if (!body) return BadRequest(body.error().message());
  auto text = body->String("body");
  if (!text) return BadRequest(text.error().message());
  // Absent and empty text are refused alike. Absence must be tested first, because the second test
  // dereferences the optional.
  if (!*text || (*text)->empty()) return BadRequest("body is required");
  models::AssetNote note;
  // The id is chosen before the insert, so the reply can carry it without reading the record back.
  note.ID = NewUUID();
  note.AssetID = id;
  note.Body = **text;
  if (auto st = DB->InsertAssetNote(note); !st) return ServerError(st.error());
  return http::writeJSON(201, http::Json(note));
}

// Both fields are read before the one catalogue call, so a request with an unreadable "resolved"
// is refused whole and its new text is not stored either.
http::Response Handler::updateNote(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto body = http::ReadJSONBody(req);
  if (!body) return BadRequest(body.error().message());
  auto text = body->String("body");
  if (!text) return BadRequest(text.error().message());
  auto resolved = body->Bool("resolved");
  if (!resolved) return BadRequest(resolved.error().message());
  // The text goes on still wrapped in its optional: unlike addNote, a request without "body" is
  // not refused here.
  if (auto st = DB->UpdateAssetNote(id, req.PathValue("noteId"), *text, *resolved); !st) {
    return ServerError(st.error());
  }
  return NotesReply(*DB, id, 200);
}

// Nothing here tells a removed note from one that was already gone, so repeating a delete gives
// the same empty reply.
http::Response Handler::deleteNote(http::Request& req) const {
  if (auto st = DB->DeleteAssetNote(req.PathValue("id"), req.PathValue("noteId")); !st) {
    return ServerError(st.error());
  }
  return http::NoContent();
}

http::Response Handler::listDistributions(http::Request& req) const {
  auto list = DB->ListAssetDistributions(req.PathValue("id"));
  if (!list) return ServerError(list.error());
  return http::writeJSON(200, http::Json(*list));
}

// Both fields are parsed before the url is required, so a request with an unreadable label and no
// url gets the label's message.
http::Response Handler::addDistribution(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto body = http::ReadJSONBody(req);
  if (!body) return BadRequest(body.error().message());
  auto url = body->String("url");
  if (!url) return BadRequest(url.error().message());
  auto label = body->String("label");
  if (!label) return BadRequest(label.error().message());
  if (!*url || (*url)->empty()) return BadRequest("url is required");
  models::AssetDistribution dist;
  dist.ID = NewUUID();
  dist.AssetID = id;
  dist.URL = **url;
  // The label is optional: leaving it out stores the same empty string as sending "".
  dist.Label = label->value_or("");
  if (auto st = DB->InsertAssetDistribution(dist); !st) return ServerError(st.error());
  return http::writeJSON(201, http::Json(dist));
}

// Only a failed catalogue call gives an error here; the reply does not say whether a record was
// removed.
http::Response Handler::deleteDistribution(http::Request& req) const {
  if (auto st = DB->DeleteAssetDistribution(req.PathValue("id"), req.PathValue("distId")); !st) {
    return ServerError(st.error());
  }
  return http::NoContent();
}

}  // namespace kivo::api
