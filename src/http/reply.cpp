#include "http/reply.h"

namespace kivo::http {

Response TextError(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.body.assign(message);
  r.body.push_back('\n');
  return r;
}

Response NoContent() {
  Response r;
  r.status = 204;
  return r;
}

Response Text(int status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

std::string EncodeJSON(const Json& value) {
  // dump() already escapes quotes, backslashes and control characters; a
  // literal '<', '>' or '&' can then only stand inside a string, so
  // replacing every one is exact.
  std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xE2':
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older JavaScript.
        if (i + 2 < raw.size() && raw[i + 1] == '\x80' &&
            (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
          out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

Response writeJSON(int status, const Json& value) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.body = EncodeJSON(value);
  r.body.push_back('\n');
  return r;
}

}  // namespace kivo::http
