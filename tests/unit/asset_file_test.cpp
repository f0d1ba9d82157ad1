/*
 * Checks which security headers an asset reply carries, whether it is whole, conditional, ranged
 * or failed. A table pins which types count as passive; the header cases then write small files to
 * a temporary directory, open them and read status and headers off the Response. In the plain 200
 * cases the sandbox policy goes with the types that are not passive, while nosniff is expected
 * throughout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/asset_file.h"
#include "http/serve_content.h"
#include "request.h"
#include "temp_dir.h"
#include "util/file_content.h"

namespace fs = std::filesystem;
using kivo::api::IsPassiveType;
using kivo::http::Request;
using kivo::http::Response;

namespace {

using kivo::testing::MakeRequest;

// Serves the file at path as the API serves a stored file of that name.
Response ServeAssetFile(const Request& req, const std::string& path) {
  kivo::Result<kivo::storage::StoredFile> stored;
  // A file that cannot be opened becomes an error result and is still served, so the 404 is made
  // by the API's code and not by this helper.
  if (auto file = kivo::OpenFileContent(path)) {
    stored = kivo::storage::StoredFile{std::move(file->content), file->mtime};
  } else {
    stored = kivo::Fail(std::move(file).error());
  }
  // Only the last path component is passed on, as "a.svg", so the temporary directory plays no
  // part in the type.
  return kivo::api::ServeAssetFile(req, std::move(stored), fs::path(path).filename().string());
}

class AssetFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    return dir_.Write(name, data);
  }
  kivo::testing::TempDir dir_;
};

}  // namespace

TEST(IsPassiveType, OnlyMediaFontsAndPDF) {
  // Case, parameters and outer spaces are ignored, but the subtype must be whole:
  // "application/pdfx" and the bare "image/" fail.
  const std::pair<std::string_view, bool> cases[] = {
      {"image/png", true},
      {"IMAGE/JPEG", true},
      {"video/mp4", true},
      {"audio/mpeg", true},
      {"font/woff2", true},
      {"application/pdf", true},
      {"image/svg+xml", false},
      {"text/html; charset=utf-8", false},
      {"application/xhtml+xml", false},
      {"text/xml; charset=utf-8", false},
      {"application/octet-stream", false},
      {"text/plain; charset=utf-8", false},
      {"image/", false},
      {"", false},
      {" image/gif ; x=y", true},
      {"application/pdfx", false},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(IsPassiveType(type), want) << type;
}

TEST_F(AssetFileTest, AssetFilesCarrySecurityHeaders) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
  struct Case {
    std::string name;
    std::string data;
    bool sandbox;
  };
  // An extension wins over content, so "a.mp4" holding just "x" counts as video; names without a
  // usable one are sniffed.
  const Case cases[] = {
      {"a.png", png, false},
      {"noext", png, false},  // sniffed image
      {"a.pdf", "%PDF-1.4", false},
      {"a.mp4", "x", false},
      {"a.html", "<p>hi</p>", true},
      {"a.svg", "<svg onload=alert(1)/>", true},
      {"a.xml", "<?xml?>", true},
      {"noext.", "<html><script>", true},          // sniffed HTML
      {"blob", std::string("\x00\x01", 2), true},  // octet-stream
      {"a.txt", "text", true},
  };
  for (const auto& c : cases) {
    Response r = ServeAssetFile(MakeRequest("GET"), Write(c.name, c.data));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"), c.sandbox ? "sandbox" : "");
  }
  // Conditional and error replies carry them too.
  std::string path = dir_.File("a.svg");
  // One hour ahead is later than the time of the a.svg that the loop has just written, so the file
  // counts as unmodified.
  std::string date = kivo::http::FormatHTTPDate(std::time(nullptr) + 3600);
  Response not_modified = ServeAssetFile(MakeRequest("GET", {{"If-Modified-Since", date}}), path);
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.headers.Get("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(not_modified.headers.Get("X-Content-Type-Options"), "nosniff");
  // The name ends in .png, yet an error reply is sandboxed.
  Response missing = ServeAssetFile(MakeRequest("GET"), dir_.File("none.png"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(missing.headers.Get("Content-Security-Policy"), "sandbox");
  Response range = ServeAssetFile(MakeRequest("GET", {{"Range", "bytes=0-0,2-2"}}), path);
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.headers.Get("Content-Security-Policy"), "sandbox");
  // A 416 is judged by the file's type, not by its own text/plain.
  Response beyond = ServeAssetFile(MakeRequest("GET", {{"Range", "bytes=99-"}}),
                                   Write("b.png", png));
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(beyond.headers.Get("Content-Security-Policy"), "");
}
