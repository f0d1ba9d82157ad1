/*
 * Turns a request body into a JSON object and gives out its fields by type. ReadJSONBody fetches
 * the text under the size limit and ParseJSONBody turns it into a JSONBody, catching the parser's
 * exceptions and returning them as errors. The typed getters look their field up through Find,
 * then check its type before converting it.
 */
#include "http/json_body.h"

#include <sstream>

namespace kivo::http {

namespace {

Error Invalid(std::string_view why) {
  return Error("invalid body: " + std::string(why));
}

std::string TypeName(const Json& v) {
  // A number carries its own text, since Int can refuse one for its form or size: "cannot use
  // number 1.5 as integer".
  if (v.is_number()) return "number " + v.dump();
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

Error WrongType(std::string_view field, const Json& v, std::string_view want) {
  return Invalid("cannot use " + TypeName(v) + " as " + std::string(want) + " for field \"" +
                 std::string(field) + "\"");
}

}  // namespace

// The pointer refers into value_, so it is good only as long as this object.
const Json* JSONBody::Find(std::string_view field) const {
  if (!value_.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [key, v] : value_.items()) {
    if (EqualFold(key, field)) found = &v;
  }
  // Tested after the loop, so a null in the last matching key hides an earlier value:
  // {"Name":"a","name":null} reads as not given.
  if (found != nullptr && found->is_null()) return nullptr;
  return found;
}

Result<std::optional<std::string>> JSONBody::String(std::string_view field) const {
  const Json* v = Find(field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) return std::unexpected(WrongType(field, *v, "string"));
  return v->get<std::string>();
}

Result<std::optional<int64_t>> JSONBody::Int(std::string_view field) const {
  const Json* v = Find(field);
  if (v == nullptr) return std::nullopt;
  // The library counts unsigned values as integers too and parses literals without a minus sign as
  // unsigned. So -5 returns here, while 5 goes on to the range test below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  // Without this limit 9223372036854775808 would turn negative in the cast; it fails as a wrong
  // type instead.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= INT64_MAX) {
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  return std::unexpected(WrongType(field, *v, "integer"));
}

Result<std::optional<bool>> JSONBody::Bool(std::string_view field) const {
  const Json* v = Find(field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) return std::unexpected(WrongType(field, *v, "bool"));
  return v->get<bool>();
}

Result<std::optional<std::vector<std::string>>> JSONBody::Strings(std::string_view field) const {
  const Json* v = Find(field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) return std::unexpected(WrongType(field, *v, "list of strings"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (item.is_null()) {  // a null element reads as empty text, as in Go's decoder
      out.emplace_back();
      continue;
    }
    // One bad element fails the whole list.
    if (!item.is_string()) {
      return std::unexpected(WrongType(field, item, "string in a list"));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<JSONBody> ParseJSONBody(std::string_view text) {
  // Only the first value counts; whatever follows it is never looked at.
  Json value;
  // Reading from a stream stops after one value, whereas Json::parse on the text would reject
  // anything that follows it.
  std::istringstream in{std::string(text)};
  try {
    in >> value;
  } catch (const Json::parse_error& e) {
    // An empty body (nothing but white space) reads as end of input.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return std::unexpected(Invalid("EOF"));
    }
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    auto pos = what.find("] ");
    // Drops the library's bracketed tag and keeps the readable part; a message without "] " is
    // used whole.
    return std::unexpected(Invalid(pos == std::string::npos ? what : what.substr(pos + 2)));
  } catch (const std::exception& e) {
    // Not every failure is a parse_error: a number too large for a double, such as 1e999, throws
    // out_of_range.
    return std::unexpected(Invalid(e.what()));
  }
  if (!value.is_object() && !value.is_null()) {
    return std::unexpected(Invalid("cannot use " + TypeName(value) + " as an object"));
  }
  return JSONBody(std::move(value));
}

Result<JSONBody> ReadJSONBody(Request& req) {
  auto text = ReadBody(req, kMaxJSONBody);
  if (!text) {
    if (text.error().Is(ErrorKind::kTooLarge)) {
      return std::unexpected(Invalid("request body too large"));
    }
    return std::unexpected(text.error().Wrap("invalid body"));
  }
  return ParseJSONBody(*text);
}

}  // namespace kivo::http
