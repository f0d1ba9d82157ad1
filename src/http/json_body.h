// Reading a JSON request body into the fields of an endpoint's body record.
//
//   auto body = ReadJSONBody(req);            // first JSON value only
//   if (!body) return TextError(400, body.error().message());
//   auto name = body->String("name");         // optional<string> or error
//
// Rules: only the first JSON value of the body is read and what follows it
// is ignored; the body may hold at most kMaxJSONBody bytes (a larger one
// fails with "invalid body: request body too large"); a key names a field
// when it equals the field's name without regard to ASCII letter case, and
// when several keys name one field the last one wins; unknown keys are
// ignored; an absent key and the value null both mean "not given"
// (nullopt); a value of the wrong type fails. Every failure message begins
// "invalid body: ", ready to be sent as a 400.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/reply.h"

namespace kivo::http {

inline constexpr uint64_t kMaxJSONBody = 16ull << 20;

class JSONBody {
 public:
  explicit JSONBody(Json value) : value_(std::move(value)) {}

  Result<std::optional<std::string>> String(std::string_view field) const;
  // An integer literal that fits in 64 bits; 1.5, 1e3 and "1" fail.
  Result<std::optional<int64_t>> Int(std::string_view field) const;
  Result<std::optional<bool>> Bool(std::string_view field) const;
  // An array of strings; [] gives an empty list, not nullopt.
  Result<std::optional<std::vector<std::string>>> Strings(std::string_view field) const;

  const Json& value() const { return value_; }

 private:
  // The value of the last key naming field, or nullptr when none does or the
  // value is null.
  const Json* Find(std::string_view field) const;

  Json value_;  // an object, or null (every field absent)
};

// Reads the first JSON value of the body. The value must be an object or
// null; an empty body fails ("invalid body: EOF").
Result<JSONBody> ReadJSONBody(Request& req);

// Same, from text already in memory (tests, fuzzers).
Result<JSONBody> ParseJSONBody(std::string_view text);

}  // namespace kivo::http
