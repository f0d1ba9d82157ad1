// Operations whose endpoints are not built yet: they dispatch on the method
// like the finished ones and answer the methods they will serve with 501.
#include "api/errors.h"
#include "api/handler.h"

namespace kivo::api {

namespace {

// Compares the method with each listed one exactly, letter case included: a match gives 501 and
// anything else 405, so HEAD is a 405 even where GET is listed. Neither the path's ids nor the
// body is looked at, so the reply is the same whether or not the asset exists. The views in
// methods are used only during the call, so a braced list written at the call lives long enough.
http::Response Pending(const http::Request& req, std::initializer_list<std::string_view> methods) {
  for (auto m : methods) {
    if (req.method == m) return NotImplemented();
  }
  return MethodNotAllowed();
}

}  // namespace

http::Response Handler::handleAssets(http::Request& req) const { return Pending(req, {"GET", "POST"}); }
http::Response Handler::handleAsset(http::Request& req) const {
  return Pending(req, {"GET", "PATCH", "DELETE"});
}
http::Response Handler::handleAssetFile(http::Request& req) const { return Pending(req, {"GET"}); }
http::Response Handler::handleAssetReload(http::Request& req) const { return Pending(req, {"POST"}); }
http::Response Handler::handleAssetLinks(http::Request& req) const {
  return Pending(req, {"GET", "POST"});
}
http::Response Handler::handleAssetLink(http::Request& req) const { return Pending(req, {"DELETE"}); }
http::Response Handler::handleAssetNotes(http::Request& req) const {
  return Pending(req, {"GET", "POST"});
}
http::Response Handler::handleAssetNote(http::Request& req) const {
  return Pending(req, {"PATCH", "DELETE"});
}
http::Response Handler::handleAssetDistributions(http::Request& req) const {
  return Pending(req, {"GET", "POST"});
}
// PATCH is a 405 here, unlike in handleAssetNote, which lists it.
http::Response Handler::handleAssetDistribution(http::Request& req) const {
  return Pending(req, {"DELETE"});
}
http::Response Handler::handleAssetVersions(http::Request& req) const {
  return Pending(req, {"GET", "POST"});
}
http::Response Handler::handleAssetVersion(http::Request& req) const {
  return Pending(req, {"DELETE"});
}
http::Response Handler::handleAssetVersionFile(http::Request& req) const {
  return Pending(req, {"GET"});
}
http::Response Handler::handleAssetVersionRestore(http::Request& req) const {
  return Pending(req, {"POST"});
}
http::Response Handler::handleProjects(http::Request& req) const {
  return Pending(req, {"GET", "POST"});
}
// GET is not listed, so reading a single project answers 405, while GET in handleProjects answers
// 501.
http::Response Handler::handleProject(http::Request& req) const {
  return Pending(req, {"PATCH", "DELETE"});
}
http::Response Handler::handleTags(http::Request& req) const { return Pending(req, {"GET"}); }

}  // namespace kivo::api
