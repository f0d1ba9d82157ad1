// The listing's page cursor (its text and what it names) and the target
// of the next page.
#include "api/page_cursor.h"

#include <gtest/gtest.h>

namespace kivo::api {
namespace {

TEST(PageCursorTest, EncodesAsBase64URLAndDecodesBack) {
  const db::ListPosition positions[] = {
      {"2024-05-01T12:34:56Z", "0f8e9c1a-3b2d-4c5e-8f70-123456789abc"},
      {"x", "x"},                               // 3 bytes: no partial group
      {"x", "xx"},                              // 4: one byte left over
      {"xx", "xx"},                             // 5: two bytes left over
      {"t", std::string("\xff\xfe\x00>?", 5)},  // bytes that give "-" and "_"
  };
  for (const auto& p : positions) {
    const std::string text = EncodeCursor(p);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << text;
    EXPECT_EQ(DecodeCursor(text), p) << p.created_at << " " << p.id;
  }
  EXPECT_EQ(EncodeCursor({"x", "x"}), "eAp4");
  EXPECT_EQ(EncodeCursor({"t", std::string("\xff\xfe\x00>?", 5)}), "dAr__gA-Pw");
}

// A position of every order comes back with its order and key, the name
// of a name-ordered one whatever bytes it holds; a newest-first cursor is
// the text it has always been.
TEST(PageCursorTest, EveryOrderRoundTrips) {
  using db::ListOrder;
  const std::string id = "0f8e9c1a-3b2d-4c5e-8f70-123456789abc";
  const std::string at = "2024-05-01T12:34:56Z";
  const db::ListPosition positions[] = {
      {at, id, ListOrder::kOldest},
      {"", id, ListOrder::kName, "photo.png"},
      {"", id, ListOrder::kName, ""},
      {"", id, ListOrder::kName, std::string("a\nb\n\0c\n", 7)},
      {at, id, ListOrder::kSize, "", 0},
      {at, id, ListOrder::kSize, "", 9223372036854775807},
      {at, id, ListOrder::kRating, "", 0, -1},
      {at, id, ListOrder::kRating, "", 0, 1},
      // A created_at that reads as an order's name is still newest-first.
      {"oldest", id},
  };
  for (const auto& p : positions) {
    EXPECT_EQ(DecodeCursor(EncodeCursor(p)), p) << EncodeCursor(p);
  }
  EXPECT_EQ(EncodeCursor({"x", "x", ListOrder::kNewest}), "eAp4");
}

TEST(PageCursorTest, RejectsWhatNoCursorLooksLike) {
  const std::string_view bad[] = {
      "",
      "e",        // one character cannot hold a byte
      "eA",       // "x": no newline
      "Cng",      // "\nx": no created_at
      "eAo",      // "x\n": no id
      "eAp4Cng",  // "x\nx\nx": two newlines
      "eAp4=",    // padded
      "eAp4eB",   // the last character's unused bits set
      "eAp4+",    // standard alphabet
      "eAp4/A",   // standard alphabet
      "eA p4",    // space
      "eAp4\n",
      "c2l6ZQowMQpjCng",     // "size\n01\nc\nx": a number not as written
      "c2l6ZQorMQpjCng",     // "size\n+1\nc\nx"
      "cmF0aW5nCi0wCmMKeA",  // "rating\n-0\nc\nx"
      "cmF0aW5nCgpjCng",     // "rating\n\nc\nx": no number
      "c2l6ZQoxCmM",         // "size\n1\nc": no id
      "Ym9ndXMKYwp4",        // "bogus\nc\nx": no such order
      "bmFtZQoKbg",          // "name\n\nn": no id
      "b2xkZXN0CmMKeAp5",    // "oldest\nc\nx\ny": a newline in the id
  };
  for (std::string_view text : bad) {
    EXPECT_EQ(DecodeCursor(text), std::nullopt) << "\"" << text << "\"";
  }
}

TEST(PageCursorTest, NextPageTargetKeepsTheQueryAndReplacesTheCursor) {
  struct Case {
    std::string_view query, target;
  };
  const Case cases[] = {
      {"", "/api/assets?cursor=C"},
      {"limit=2", "/api/assets?limit=2&cursor=C"},
      {"cursor=old&limit=2&q=a+b%26c", "/api/assets?limit=2&q=a+b%26c&cursor=C"},
      {"limit=2&cursor=&cursor=x&cur%73or=y&cursor", "/api/assets?limit=2&cursor=C"},
      {"&&tag=t&", "/api/assets?tag=t&cursor=C"},
      // A kept query that ends in "?" still gets the cursor as a pair of
      // its own, not as the end of the last value.
      {"q=what?", "/api/assets?q=what?&cursor=C"},
      {"limit=2&q=%3F&x=?", "/api/assets?limit=2&q=%3F&x=?&cursor=C"},
      {"cursorx=1&xcursor=2&q=cursor%3D", "/api/assets?cursorx=1&xcursor=2&q=cursor%3D&cursor=C"},
      // Kept, as the listing skips them too.
      {"cur%zzsor=1&cursor=x;y", "/api/assets?cur%zzsor=1&cursor=C"},
      // Bytes that may not stand in a URI, or would end the Link's "<...>".
      {"q=<a>\"b\"&x=\x7f\xc3\xa9 ", "/api/assets?q=%3Ca%3E%22b%22&x=%7F%C3%A9%20&cursor=C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextPageTarget(c.query, "C"), c.target) << c.query;
  }
}

}  // namespace
}  // namespace kivo::api
