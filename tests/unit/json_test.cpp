/*
 * Checks the JSON side of the HTTP layer: the exact bytes and headers of replies, and how request
 * bodies turn into typed fields. Reading takes two steps, each of which can fail. ParseJSONBody or
 * ReadJSONBody first yields a body or an error, then a getter such as Int or Strings yields a
 * value, an empty optional for a field not given, or an error of its own. A body that parsed
 * therefore says nothing yet about the types of its fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "http/json_body.h"
#include "http/reply.h"

namespace kivo::http {
namespace {

TEST(WriteJSON, EscapesMarkupKeepsOrderEndsWithOneNewline) {
  Json record;
  // Inserted before "alpha" on purpose: a writer that sorted its keys would put "alpha" first and
  // fail the byte comparison.
  record["zeta"] = "<b>&</b>";
  record["alpha"] = 1;
  record["list"] = nullptr;  // an absent list
  record["empty"] = Json::array();
  record["line"] = "a\u2028b";
  Response r = writeJSON(201, record);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            "{\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"alpha\":1,"
            "\"list\":null,\"empty\":[],\"line\":\"a\\u2028b\"}\n");
}

TEST(WriteJSON, ReplacesInvalidUTF8) {
  // The byte 0xff can't occur in UTF-8, so it comes out as U+FFFD, the three bytes ef bf bd, and
  // the reply is still written.
  Response r = writeJSON(200, Json("a\xff"));
  EXPECT_EQ(r.body, "\"a\xef\xbf\xbd\"\n");
}

TEST(TextError, IsOneLineOfPlainText) {
  Response r = TextError(405, "method not allowed");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method not allowed\n");
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
}

TEST(JSONBody, MatchesKeysIgnoringCaseLastOneWins) {
  // "tags" and "Tags" count as one key, and the later empty list replaces ["x"] instead of being
  // merged with it. The unrequested key "other" does no harm.
  auto body = ParseJSONBody(R"({"DESCRIPTION":"a","Liked":1,"other":true,"tags":["x"],"Tags":[]})");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->String("description").value(), "a");
  EXPECT_EQ(body->Int("liked").value(), 1);
  EXPECT_EQ(body->Strings("tags").value(), std::vector<std::string>{});
  EXPECT_EQ(body->String("license").value(), std::nullopt);
}

TEST(JSONBody, NullMeansNotGiven) {
  auto body = ParseJSONBody(R"({"tags":null,"liked":null})");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Strings("tags").value(), std::nullopt);
  EXPECT_EQ(body->Int("liked").value(), std::nullopt);
  // A body that is just null gives every field as absent.
  EXPECT_EQ(ParseJSONBody("null")->String("name").value(), std::nullopt);
}

TEST(JSONBody, NullInAListReadsAsEmptyText) {
  auto body = ParseJSONBody(R"({"tags":["a",null,"b"]})");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Strings("tags").value(), (std::vector<std::string>{"a", "", "b"}));
}

TEST(JSONBody, ReadsOnlyTheFirstValue) {
  auto body = ParseJSONBody("{\"name\":\"a\"} {\"name\":\"b\"} trailing garbage");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->String("name").value(), "a");
}

TEST(JSONBody, FailuresSayInvalidBody) {
  struct Case {
    std::string text;
    std::string field;  // "" when parsing itself must fail
    char type;          // s(tring), i(nt), b(ool), l(ist)
  };
  // The integer rows show that the spelling counts: 1e2 equals 100 but is refused like 1.5, and
  // 18446744073709551615 is refused for lying above INT64_MAX.
  const Case cases[] = {
      {"", "", 0},
      {"   ", "", 0},
      {"{", "", 0},
      {"not json", "", 0},
      {"[1,2]", "", 0},
      {"\"text\"", "", 0},
      {R"({"liked":1.5})", "liked", 'i'},
      {R"({"liked":"1"})", "liked", 'i'},
      {R"({"liked":1e2})", "liked", 'i'},
      {R"({"liked":true})", "liked", 'i'},
      {R"({"liked":18446744073709551615})", "liked", 'i'},
      {R"({"name":5})", "name", 's'},
      {R"({"resolved":1})", "resolved", 'b'},
      {R"({"tags":"a"})", "tags", 'l'},
      {R"({"tags":["a",1]})", "tags", 'l'},
  };
  for (const auto& c : cases) {
    auto body = ParseJSONBody(c.text);
    std::string message;
    if (c.field.empty()) {
      ASSERT_FALSE(body.has_value()) << c.text;
      message = body.error().message();
    } else {
      ASSERT_TRUE(body.has_value()) << c.text;
      // Starts out as success, so a getter that wrongly accepts the field leaves it untouched and
      // the assertion after the switch fails.
      Status st;
      switch (c.type) {
        case 's':
          if (auto r = body->String(c.field); !r) st = std::unexpected(r.error());
          break;
        case 'i':
          if (auto r = body->Int(c.field); !r) st = std::unexpected(r.error());
          break;
        case 'b':
          if (auto r = body->Bool(c.field); !r) st = std::unexpected(r.error());
          break;
        case 'l':
          if (auto r = body->Strings(c.field); !r) st = std::unexpected(r.error());
          break;
      }
      ASSERT_FALSE(st.has_value()) << c.text;
      message = st.error().message();
    }
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(message.rfind("invalid body: ", 0), 0u) << c.text << " -> " << message;
  }
  EXPECT_EQ(ParseJSONBody("").error().message(), "invalid body: EOF");
}

TEST(JSONBody, AcceptsNegativeAndLargeIntegers) {
  auto body = ParseJSONBody(R"({"a":-1,"b":9223372036854775807})");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Int("a").value(), -1);
  EXPECT_EQ(body->Int("b").value(), INT64_MAX);
}

TEST(ReadJSONBody, CapsTheBodySize) {
  Request req;
  // The wrapping {"name":" and "} add 11 bytes to a string already at the cap, so the body is 11
  // bytes too long.
  std::string big = "{\"name\":\"" + std::string(kMaxJSONBody, 'x') + "\"}";
  req.body = std::make_unique<StringBodyReader>(big);
  auto body = ReadJSONBody(req);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "invalid body: request body too large");

  Request announced;
  // Only the announced length is set here and no body is assigned, so the refusal has to come from
  // the length.
  announced.content_length = kMaxJSONBody + 1;
  EXPECT_EQ(ReadJSONBody(announced).error().message(), "invalid body: request body too large");

  Request fits;
  fits.body = std::make_unique<StringBodyReader>("{\"name\":\"x\"}");
  EXPECT_EQ(ReadJSONBody(fits)->String("name").value(), "x");
}

}  // namespace
}  // namespace kivo::http
