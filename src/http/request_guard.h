// Refuses what a web page in the user's browser could make the server do
// without the user asking: a write sent from another site (cross-site
// request forgery) and any request that reaches a loopback server under a
// foreign host name (DNS rebinding).
//
// Rules, checked before routing, in this order:
//  1. When check_host is set (the server listens on a loopback address
//     only), a Host header that names neither a loopback host ("localhost",
//     127.0.0.0/8, "[::1]", each with or without a port) nor an entry of
//     allowed_hosts is answered 421 "misdirected request". A request without
//     Host (HTTP/1.0) passes: no browser sends one.
//  2. A request that may change something (any method but GET, HEAD and
//     OPTIONS) is answered 403 "cross-origin request refused" when its
//     Sec-Fetch-Site is "cross-site" or "same-site", or when it has an Origin
//     whose host and port differ from its Host. Requests without those
//     headers (curl, scripts) and the page's own requests pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace kivo::http {

struct RequestGuard {
  bool check_host = false;
  // Extra names accepted in Host (compared without regard to case). An entry
  // with a port ("kivo.lan:8443") must match host and port; one without
  // matches the host on any port.
  std::vector<std::string> allowed_hosts;

  // The refusal for req, or nullopt when it may go on.
  std::optional<Response> Check(const Request& req) const;
};

// The entries of a comma-separated list, trimmed of blanks; empty entries
// are dropped. "a.lan, b.lan:8080," gives {"a.lan", "b.lan:8080"}.
std::vector<std::string> ParseHostList(std::string_view list);

// Whether a Host value (host, optional ":port", IPv6 in brackets) names this
// machine's loopback interface.
bool IsLoopbackHost(std::string_view host_header);

// Whether a listen address ("127.0.0.1:8790", "localhost:80", "[::1]:0",
// ":8080") accepts connections on loopback only. An empty host (every
// interface) and a name that resolves to anything else give false.
bool ListensOnLoopbackOnly(std::string_view listen_addr);

}  // namespace kivo::http
