/*
 * Checks two separate ways to find a MIME type, one from a file extension and one from the first
 * bytes of the content, plus the helper that cuts the extension off a path. They differ when
 * nothing matches: the extension lookup gives an empty string, while the content lookup still
 * answers with plain text or application/octet-stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/mime.h"

using namespace std::string_literals;
using kivo::http::DetectContentType;
using kivo::http::TypeByExtension;

TEST(Mime, TypeByExtension) {
  // Case is ignored, but the leading dot is required: ".HTML" is found and "html" is not.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".Png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".gcode", "text/plain; charset=utf-8"},
      {".unknownext", ""},
      {".", ""},
      {"", ""},
      {"html", ""},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(TypeByExtension(ext), want) << ext;
  // The dot belongs to a directory here, since a slash follows it, so the path has no extension.
  EXPECT_EQ(kivo::http::ExtensionOf("a/b.c/d"), "");
  // Only the part from the last dot counts, and its case is kept; TypeByExtension copes with that.
  EXPECT_EQ(kivo::http::ExtensionOf("app.min.JS"), ".JS");
}

// The s suffix keeps zero bytes, at which a plain literal would end when converted to std::string.
// Some literals are split because a hex escape takes in each hex digit that follows: unsplit,
// "\x00asm" would read the a as part of the escape.
TEST(Mime, DetectContentType) {
  // clang-format off
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world.\n", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><p>x", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},       // no tag-terminating byte
      {"<htmlx>", "text/plain; charset=utf-8"},     // "<htmlx" is no HTML tag
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "text/plain; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE" "h\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {"BM....", "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp41isom"s, "video/mp4"},
      {"\x00\x00\x00\x18" "ftypqt  \x00\x00\x00\x00qt  qt  "s, "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x01", "video/webm"},
      {"wOF2....", "font/woff2"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"text with \x01 control", "application/octet-stream"},
      {"\x00\x01\x02"s, "application/octet-stream"},
      {"solid cube\n  facet normal 0 0 1\n", "text/plain; charset=utf-8"},
  };
  // clang-format on
  for (const auto& [data, want] : cases) {
    EXPECT_EQ(DetectContentType(data), want) << testing::PrintToString(data);
  }
}

// In the last check the 510 spaces put < and p at offsets 510 and 511, and > at 512 falls outside
// the window. The tag then lacks its terminating byte and the text stays plain.
TEST(Mime, DetectContentTypeLooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
  // Here the control byte sits at offset 511, the last one examined; in the check before it sat at
  // 512 and went unseen.
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
  // Leading white space counts toward the 512 bytes.
  EXPECT_EQ(DetectContentType(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
}
