/*
 * Checks how S3 settings are read from a store URL and environment values, how object URLs and
 * keys are encoded, and how listing times are parsed. ParseSettings yields either a Settings or an
 * error whose text begins with the setting at fault. ObjectUrl then needs just the addressing part
 * of a Settings, so its test fills those fields by hand. The tests are tables of input and
 * expected result and share no state.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "storage/s3_client.h"

namespace kivo::s3 {
namespace {

// A given endpoint loses its trailing slash and selects path-style addressing; an empty one is
// built from the region and selects virtual hosts. An empty region becomes us-east-1. The prefix
// is stored ready to be put in front of a key: "//a//b/" becomes "a/b/", and a bare bucket gives
// an empty prefix.
TEST(S3SettingsTest, ParsesStoreUrlAndEnvironment) {
  struct Case {
    // Filled by position: store URL, endpoint, region, access key id, secret.
    SettingsSource in;
    std::string endpoint, region, bucket, prefix;
    bool path_style;
  };
  // clang-format off
  const Case cases[] = {
      {{"s3://media", "http://127.0.0.1:9000", "", "id", "sk"},
       "http://127.0.0.1:9000", "us-east-1", "media", "", true},
      {{"s3://media/", "https://rgw.example.org/", "eu-1", "id", "sk"},
       "https://rgw.example.org", "eu-1", "media", "", true},
      {{"s3://media/kivo", "http://h:1", "", "id", "sk"}, "http://h:1", "us-east-1", "media", "kivo/", true},
      {{"s3://my.media-1//a//b/", "http://h", "", "id", "sk"}, "http://h", "us-east-1", "my.media-1", "a/b/", true},
      {{"s3://media/x", "", "eu-west-3", "id", "sk"},
       "https://s3.eu-west-3.amazonaws.com", "eu-west-3", "media", "x/", false},
      {{"s3://media", "", "", "id", "sk"}, "https://s3.us-east-1.amazonaws.com", "us-east-1", "media", "", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in.store_url) + " endpoint=" + std::string(c.in.endpoint));
    Result<Settings> s = ParseSettings(c.in);
    // This has to end the test on failure, because the lines below read the Settings, which a
    // failed result does not hold.
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->endpoint, c.endpoint);
    EXPECT_EQ(s->region, c.region);
    EXPECT_EQ(s->bucket, c.bucket);
    EXPECT_EQ(s->prefix, c.prefix);
    EXPECT_EQ(s->path_style, c.path_style);
    EXPECT_EQ(s->access_key_id, "id");
    EXPECT_EQ(s->secret, "sk");
  }
}

// The secret is a distinctive text so that a search of the message can find it. One row also puts
// it in the endpoint's user part, where an error that quoted the refused value would reveal it.
TEST(S3SettingsTest, RefusesBadValuesWithoutNamingTheSecret) {
  struct Case {
    SettingsSource in;
    // Just the beginning is compared, which names the setting refused and leaves the rest of the
    // wording free.
    std::string error_start;
  };
  // 64 letters is one more than S3 allows in a bucket name, as "ab" is one fewer than its minimum
  // of 3. The string is static, so it outlives the rows whether they copy its text or refer to it.
  static const std::string long_bucket = "s3://" + std::string(64, 'a');
  // clang-format off
  const Case cases[] = {
      {{"", "http://h", "", "id", "top-secret"}, "store url: "},
      {{"http://media/x", "http://h", "", "id", "top-secret"}, "store url: "},
      {{"s3://", "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{"s3://ab", "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{"s3://Media", "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{"s3://media-", "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{"s3://me_dia", "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{long_bucket, "http://h", "", "id", "top-secret"}, "store url: invalid bucket"},
      {{"s3://media/x?y", "http://h", "", "id", "top-secret"}, "store url: "},
      {{"s3://media", "ftp://h", "", "id", "top-secret"}, "s3 endpoint: "},
      {{"s3://media", "h:9000", "", "id", "top-secret"}, "s3 endpoint: "},
      {{"s3://media", "http://", "", "id", "top-secret"}, "s3 endpoint: "},
      {{"s3://media", "http://h/path", "", "id", "top-secret"}, "s3 endpoint: "},
      {{"s3://media", "http://id:top-secret@h", "", "id", "top-secret"}, "s3 endpoint: "},
      {{"s3://media", "http://h", "", "", "top-secret"}, "s3 credentials: AWS_ACCESS_KEY_ID"},
      {{"s3://media", "http://h", "", "id", ""}, "s3 credentials: AWS_SECRET_ACCESS_KEY"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in.store_url) + " endpoint=" + std::string(c.in.endpoint));
    Result<Settings> s = ParseSettings(c.in);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with(c.error_start)) << s.error().message();
    EXPECT_EQ(s.error().message().find("top-secret"), std::string::npos) << s.error().message();
  }
}

// Path style puts the bucket first in the path; otherwise it goes in front of the endpoint's host,
// before any port. The prefix already ends in a slash, so "p/" and "a b/c" join to "p/a%20b/c".
TEST(S3SettingsTest, AddressesObjectsPathStyleOrByVirtualHost) {
  struct Case {
    std::string endpoint, prefix;
    bool path_style;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"http://127.0.0.1:9000", "", true, "http://127.0.0.1:9000/media/a%20b/c"},
      {"http://127.0.0.1:9000", "kivo/", true, "http://127.0.0.1:9000/media/kivo/a%20b/c"},
      {"https://s3.eu-west-3.amazonaws.com", "", false, "https://media.s3.eu-west-3.amazonaws.com/a%20b/c"},
      {"http://s3.localhost:9000", "p/", false, "http://media.s3.localhost:9000/p/a%20b/c"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Settings s;
    s.endpoint = c.endpoint;
    s.bucket = "media";
    s.prefix = c.prefix;
    s.path_style = c.path_style;
    EXPECT_EQ(ObjectUrl(s, "a b/c"), c.want);
  }
}

// Slashes are kept as they are, even doubled or trailing, since they are part of the key. Other
// bytes outside letters, digits and "-._~" are encoded one by one, so "é" becomes its two UTF-8
// bytes. The row with the NUL passes its length, 5, because the text would otherwise end at the
// NUL.
TEST(S3SettingsTest, EncodesKeysSegmentBySegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-Name_1.~", "plain-Name_1.~"},
      {"a b/c+d", "a%20b/c%2Bd"},
      {"dir//x/", "dir//x/"},
      {"é漢", "%C3%A9%E6%BC%A2"},
      {"100%?#&=*", "100%25%3F%23%26%3D%2A"},
      {std::string("nul\0x", 5), "nul%00x"},
  };
  for (const auto& [key, encoded] : cases) EXPECT_EQ(EncodeKey(key), encoded) << key;
}

// The offset is subtracted to reach UTC: 12:34:56+02:00 lies 7200 seconds before 12:34:56Z, and
// -04:30 lies 16200 after it. Fractions are dropped, not rounded. Second 60 gives the same value
// as second 59, one below the start of 2017.
TEST(S3SettingsTest, ReadsTheTimesOfListingsAndRefusesWhatIsNotOne) {
  // The result is optional because 0 is a valid time, the epoch itself, and could not also mean a
  // refusal.
  const std::pair<std::string, std::optional<std::time_t>> cases[] = {
      {"2024-05-01T12:34:56.000Z", 1714566896},  // as S3 writes LastModified
      {"2024-05-01T12:34:56Z", 1714566896},
      {"2024-05-01t12:34:56.123456789z", 1714566896},
      {"2024-05-01T12:34:56+02:00", 1714559696},
      {"2024-05-01T12:34:56-04:30", 1714583096},
      {"2024-02-29T23:59:59.999Z", 1709251199},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second stays in its year
      {"1970-01-01T00:00:00Z", 0},
      {"", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T12:34:56", std::nullopt},  // no zone: a local time of somewhere
      {"2024-05-01T12:34:56.Z", std::nullopt},
      {"2024-05-01 12:34:56Z", std::nullopt},
      {"2024-05-01T12:34:56Z ", std::nullopt},
      {"2024-5-01T12:34:56Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:60:00Z", std::nullopt},
      {"2024-05-01T12:34:56+2:00", std::nullopt},
      {"2024-05-01T12:34:56+24:00", std::nullopt},
      {"Wed, 01 May 2024 12:34:56 GMT", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseIsoTime(text), want) << text;
}

}  // namespace
}  // namespace kivo::s3
