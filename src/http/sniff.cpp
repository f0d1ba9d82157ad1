// Content sniffing by the WHATWG MIME Sniffing Standard's rules for a
// resource of unknown type (https://mimesniff.spec.whatwg.org/), in the
// order browsers apply them: markup first (after leading white space), then
// exact binary signatures, and last the binary-or-text decision.
#include <cstdint>
#include <string_view>

#include "http/mime.h"

namespace kivo::http {

namespace {

constexpr size_t kSniffLen = 512;

// White-space bytes (0xWS) of the standard.
bool IsWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// Tag-terminating bytes (0xTT) of the standard.
bool IsTT(unsigned char b) {
  return b == ' ' || b == '>';
}

// A binary data byte: one that never occurs in text.
bool IsBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

using namespace std::string_view_literals;

// An HTML pattern: case-insensitive for letters, then a tag-terminating byte.
bool MatchHTML(std::string_view data, std::string_view pat) {
  if (data.size() < pat.size() + 1) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    unsigned char p = pat[i];
    unsigned char d = data[i];
    if (p >= 'A' && p <= 'Z') d &= 0xDF;
    if (p != d) return false;
  }
  return IsTT(data[pat.size()]);
}

// The pattern-matching algorithm: data & mask must equal pattern.
bool MatchMasked(std::string_view data, std::string_view pat, std::string_view mask) {
  if (data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

bool MatchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t box_size = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box_size; st += 4) {
    if (st == 12) continue;  // the minor version of the major brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

struct Exact {
  std::string_view sig;
  std::string_view type;
};

struct Masked {
  std::string_view pat;
  std::string_view mask;
  std::string_view type;
};

constexpr std::string_view kHTMLPatterns[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

// Byte-order marks; the standard asks for the BOM followed by more bytes,
// so a pattern is four bytes of which the last ones are masked out.
constexpr Masked kBOMs[] = {
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
};

constexpr Exact kImages[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
};

constexpr Masked kWebP = {"RIFF\x00\x00\x00\x00WEBPVP"sv,
                          "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                          "image/webp"};

constexpr Exact kImages2[] = {
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
};

constexpr Masked kAudioVideo[] = {
    {".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
};

// 34 bytes of anything, then "LP": an Embedded OpenType font.
constexpr Masked kEOT = {
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
    "application/vnd.ms-fontobject"};

constexpr Exact kFontsArchives[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    // The standard's RAR signature is wrong (whatwg/mimesniff#63); these
    // are RAR's own, for versions 1.5 to 4 and 5.
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "application/wasm"},
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWS(data[first_non_ws])) ++first_non_ws;
  const std::string_view trimmed = data.substr(first_non_ws);

  for (std::string_view pat : kHTMLPatterns) {
    if (MatchHTML(trimmed, pat)) return "text/html; charset=utf-8";
  }
  if (MatchMasked(trimmed, "<?xml", "\xFF\xFF\xFF\xFF\xFF")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("%!PS-Adobe-")) return "application/postscript";
  for (const auto& m : kBOMs) {
    if (MatchMasked(data, m.pat, m.mask)) return std::string(m.type);
  }
  for (const auto& e : kImages) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }
  if (MatchMasked(data, kWebP.pat, kWebP.mask)) return std::string(kWebP.type);
  for (const auto& e : kImages2) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }
  for (const auto& m : kAudioVideo) {
    if (MatchMasked(data, m.pat, m.mask)) return std::string(m.type);
  }
  if (MatchMP4(data)) return "video/mp4";
  if (data.starts_with("\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (MatchMasked(data, kEOT.pat, kEOT.mask)) return std::string(kEOT.type);
  for (const auto& e : kFontsArchives) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }

  for (unsigned char b : trimmed) {
    if (IsBinary(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace kivo::http
