// "/api/assets": list the catalogue with filters, whole or a page at a time,
// or read the records of given ids (GET), and upload one file as a new
// asset (POST).
#include <algorithm>
#include <cstring>

#include "api/errors.h"
#include "api/handler.h"
#include "api/page_cursor.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/catalogue.h"
#include "library/library.h"
#include "util/log.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// The listing as the cursor reads it: "[", the records separated by ",",
// "]" and a newline, the same bytes as writeJSON gives for the whole list.
// It holds the cursor, and with it a catalogue reader, until the reply is
// sent; the memory it needs does not grow with the listing.
class ListingSource : public http::BodySource {
 public:
  ListingSource(db::AssetCursor cursor, const models::Asset& first) : cursor_(std::move(cursor)) {
    text_ += '[';
    models::AppendJSON(text_, first);
  }

  uint64_t size() const override { return kUnknownSize; }

  Result<size_t> Read(char* buf, size_t n) override {
    text_.erase(0, sent_);
    sent_ = 0;
    while (text_.size() < n && !ended_) {
      auto next = cursor_.Next();
      if (!next) {
        LogLine("list assets: " + next.error().message());
        return Fail(std::move(next.error()));
      }
      if (*next) {
        text_ += ',';
        models::AppendJSON(text_, **next);
      } else {
        text_ += "]\n";
        ended_ = true;
      }
    }
    const size_t take = std::min(n, text_.size());
    std::memcpy(buf, text_.data(), take);
    sent_ = take;
    return take;
  }

 private:
  db::AssetCursor cursor_;
  std::string text_;  // written, not yet sent from its first sent_ bytes on
  size_t sent_ = 0;
  bool ended_ = false;
};

// The most rows one page gives, and the most ids one batch read takes.
constexpr int64_t kMaxPageRows = 1000;
constexpr size_t kMaxBatchIDs = 1000;

// The parameters that select and order a listing; a batch read by ids
// takes none of them.
constexpr std::string_view kListingParameters[] = {"q",     "category", "project_id", "tag",
                                                   "liked", "limit",    "cursor"};

// The part of the listing in order that "limit" and "cursor" ask for (all
// of it when both are absent), or the 400 reply for a value out of range,
// a cursor that no listing handed out, or one handed out by a listing of
// another order.
std::expected<db::ListPage, http::Response> ReadListPage(std::string_view query,
                                                         db::ListOrder order) {
  db::ListPage page;
  if (const std::string limit = QueryValue(query, "limit"); !limit.empty()) {
    const auto rows = ParseDecimal(limit);
    if (!rows || *rows < 1 || *rows > kMaxPageRows) {
      return std::unexpected(BadRequest("limit must be from 1 to 1000"));
    }
    page.limit = static_cast<size_t>(*rows);
  }
  if (const std::string cursor = QueryValue(query, "cursor"); !cursor.empty()) {
    page.after = DecodeCursor(cursor);
    if (!page.after) return std::unexpected(BadRequest("invalid cursor"));
    if (page.after->order != order) {
      return std::unexpected(
          BadRequest("cursor was made for sort=" + std::string(SortName(page.after->order)) +
                     ", not sort=" + std::string(SortName(order))));
    }
  }
  return page;
}

// The ids of a batch read: the comma-separated list, or the 400 reply for
// an empty id, more than kMaxBatchIDs of them, or listing parameters
// beside them (the records come in the order of the ids, so a "sort" is
// refused too).
std::expected<std::vector<std::string>, http::Response> ReadBatchIDs(std::string_view query,
                                                                     std::string_view list) {
  for (std::string_view name : kListingParameters) {
    if (!QueryValue(query, name).empty()) {
      return std::unexpected(BadRequest("ids cannot be combined with " + std::string(name)));
    }
  }
  if (std::ranges::any_of(QueryValues(query, "sort"), [](auto& v) { return !v.empty(); })) {
    return std::unexpected(BadRequest("sort is not accepted with ids"));
  }
  std::vector<std::string> ids;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    std::string_view id = list.substr(start, comma - start);
    if (id.empty()) return std::unexpected(BadRequest("empty id in ids"));
    if (ids.size() == kMaxBatchIDs) return std::unexpected(BadRequest("at most 1000 ids"));
    ids.emplace_back(id);
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

// 200 with the cursor's records as one array, streamed, or null when it
// gives none; 500 with the catalogue's message when the first read fails.
http::Response StreamAssets(db::AssetCursor cursor) {
  auto first = cursor.Next();
  if (!first) return ServerError(first.error());
  if (!*first) return http::writeJSON(200, nullptr);
  http::Response resp;
  resp.headers.Set("Content-Type", "application/json");
  resp.source = std::make_shared<ListingSource>(std::move(cursor), **first);
  return resp;
}

http::Response ReadBatch(db::Catalogue& db, std::string_view query, std::string_view list) {
  auto ids = ReadBatchIDs(query, list);
  if (!ids) return std::move(ids.error());
  auto cursor = db.OpenAssetsByID(std::move(*ids));
  if (!cursor) return ServerError(cursor.error());
  return StreamAssets(std::move(*cursor));
}

}  // namespace

http::Response Handler::listAssets(http::Request& req) const {
  const std::string& query = req.raw_query;
  if (const std::string ids = QueryValue(query, "ids"); !ids.empty()) {
    return ReadBatch(*DB, query, ids);
  }
  auto filters = ReadAssetQuery(*DB, query);
  if (!filters) return std::move(filters.error());
  auto page = ReadListPage(query, filters->order);
  if (!page) return std::move(page.error());
  auto cursor = DB->OpenAssetList(*filters, *page);
  if (!cursor) return ServerError(cursor.error());
  std::optional<db::ListPosition> next = cursor->NextPage();
  http::Response resp = StreamAssets(std::move(*cursor));
  if (next && resp.status == 200) {
    resp.headers.Set("Link", "<" + NextPageTarget(query, EncodeCursor(*next)) + ">; rel=\"next\"");
  }
  return resp;
}

// The library commits the new asset (library.h, rules 1 and 2); a failure
// leaves no file behind.
http::Response Handler::uploadAsset(http::Request& req) const {
  const std::string id = NewUUID();
  auto form = ReadUploadForm(req, *Library, id);
  if (!form) return std::move(form.error());
  std::string description = form->description ? std::move(*form->description)
                                              : QueryValue(req.raw_query, "description");
  auto added = Library->Add(id, std::move(form->file), form->details, std::move(description));
  if (!added) return ServerError(added.error());
  return http::writeJSON(201, http::Json(*added));
}

}  // namespace kivo::api
