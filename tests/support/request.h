// A request as the server's reader hands it to a handler, for tests that
// call file serving and handlers directly: method, path "/x", headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/message.h"

namespace kivo::testing {

inline http::Request MakeRequest(std::string method,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request req;
  req.method = std::move(method);
  req.path = req.target = req.raw_path = "/x";
  for (auto& [k, v] : headers) req.headers.Add(k, v);
  return req;
}

}  // namespace kivo::testing
