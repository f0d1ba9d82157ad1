// The reply cache: an entry is given back only for the generation it was
// stored under, and a full cache starts over instead of growing.
#include "api/reply_cache.h"

#include <gtest/gtest.h>

namespace kivo::api {
namespace {

TEST(ReplyCache, GivesAnEntryOnlyForItsGeneration) {
  ReplyCache cache;
  EXPECT_EQ(cache.Find("a", 1), std::nullopt);
  cache.Store("a", 1, "one");
  EXPECT_EQ(cache.Find("a", 1), "one");
  EXPECT_EQ(cache.Find("a", 2), std::nullopt);  // written since
  EXPECT_EQ(cache.Find("b", 1), std::nullopt);
  cache.Store("a", 2, "two");  // replaces
  EXPECT_EQ(cache.Find("a", 2), "two");
  EXPECT_EQ(cache.Find("a", 1), std::nullopt);
}

TEST(ReplyCache, StartsOverWhenFull) {
  ReplyCache cache;
  const std::string body(ReplyCache::kMaxBytes / 4, 'x');
  for (int i = 0; i < 3; ++i) cache.Store("k" + std::to_string(i), 1, body);
  EXPECT_TRUE(cache.Find("k0", 1));
  cache.Store("k3", 1, body);  // would pass the limit: everything else goes
  EXPECT_FALSE(cache.Find("k0", 1));
  EXPECT_EQ(cache.Find("k3", 1), body);
  cache.Store("huge", 1, std::string(ReplyCache::kMaxBytes, 'y'));  // never kept
  EXPECT_FALSE(cache.Find("huge", 1));
  EXPECT_EQ(cache.Find("k3", 1), body);
}

}  // namespace
}  // namespace kivo::api
