/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request goes on or gets a 421
 * or 403 reply, keeping no state between calls. Host values, allow-list entries and the part of an
 * Origin after its scheme all pass through SplitAuthority, so they are compared as lower-case,
 * bracket-free hosts with textual ports. ListensOnLoopbackOnly stands apart: it works on a listen
 * address and may look a name up.
 */
#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include "http/request_guard.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/reply.h"

namespace kivo::http {

namespace {

namespace ip = boost::asio::ip;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Host value split into host (brackets of an IPv6 literal removed) and
// port ("" when absent). nullopt when it is not of that form.
struct Authority {
  std::string host;
  std::string port;
};

// "[::1]:8790" has its "]" at index 4, so the host is the 3 bytes "::1" and the port "8790". A
// bare trailing colon gives the same empty port as no colon.
std::optional<Authority> SplitAuthority(std::string_view text) {
  Authority a;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = Lower(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      a.port = rest.substr(1);
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return std::nullopt;  // an IPv6 literal must be bracketed
    }
    a.host = Lower(text.substr(0, colon));
    if (colon != std::string_view::npos) a.port = text.substr(colon + 1);
  }
  // ":80" and an empty value end here, so callers never compare empty hosts.
  if (a.host.empty()) return std::nullopt;
  for (char c : a.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return a;
}

// Expects lower case. make_address only parses address literals, so a name such as "a.lan" sets ec
// and gives false without a lookup.
bool IsLoopbackName(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto addr = ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

bool MayChange(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Whether an Origin ("http://127.0.0.1:8790") names the same host and port
// as the request's Host. A port equal to the scheme's default counts as
// absent on both sides; "null" and malformed origins match nothing.
bool SameOrigin(std::string_view origin, std::string_view host_header) {
  std::string_view default_port;
  if (origin.starts_with("http://")) {
    origin.remove_prefix(7);
    default_port = "80";
  } else if (origin.starts_with("https://")) {
    origin.remove_prefix(8);
    default_port = "443";
  } else {
    return false;
  }
  auto from = SplitAuthority(origin);
  auto to = SplitAuthority(host_header);
  if (!from || !to) return false;
  if (from->port.empty()) from->port = default_port;
  if (to->port.empty()) to->port = default_port;
  return from->host == to->host && from->port == to->port;
}

bool InAllowList(const std::vector<std::string>& allowed_hosts, std::string_view host_header) {
  auto a = SplitAuthority(host_header);
  if (!a) return false;
  for (const auto& entry : allowed_hosts) {
    // An entry that doesn't split matches nothing and the search goes on.
    auto e = SplitAuthority(entry);
    if (e && e->host == a->host && (e->port.empty() || e->port == a->port)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ParseHostList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = Trim(list.substr(0, comma));
    if (!entry.empty()) out.push_back(Lower(entry));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool IsLoopbackHost(std::string_view host_header) {
  auto a = SplitAuthority(host_header);
  return a && IsLoopbackName(a->host);
}

bool ListensOnLoopbackOnly(std::string_view listen_addr) {
  size_t colon = listen_addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(listen_addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return false;
  // Literals and "localhost" are settled here, before the blocking lookup below.
  if (IsLoopbackName(Lower(host))) return true;
  boost::asio::io_context ioc;
  ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);
  // An empty result must be caught here, since the loop below would let it through as true.
  if (ec || results.empty()) return false;
  for (const auto& entry : results) {
    if (!entry.endpoint().address().is_loopback()) return false;
  }
  return true;
}

std::optional<Response> RequestGuard::Check(const Request& req) const {
  const std::string host = req.headers.Get("Host");
  // Has tells an absent Host from an empty one: the empty one fails to split and is refused.
  if (check_host && req.headers.Has("Host") && !IsLoopbackHost(host) &&
      !InAllowList(allowed_hosts, host)) {
    return TextError(421, "misdirected request");
  }
  if (MayChange(req.method)) {
    const std::string site = Lower(req.headers.Get("Sec-Fetch-Site"));
    const bool foreign_site = site == "cross-site" || site == "same-site";
    const bool foreign_origin = req.headers.Has("Origin") &&
                                !SameOrigin(Lower(req.headers.Get("Origin")), host);
    if (foreign_site || foreign_origin) return TextError(403, "cross-origin request refused");
  }
  return std::nullopt;
}

}  // namespace kivo::http
