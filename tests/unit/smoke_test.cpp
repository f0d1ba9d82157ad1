/*
 * Checks that the embedded files include one named index.html.
 */
#include <gtest/gtest.h>

#include "http/embedded.h"

TEST(Embedded, HoldsTheClientPage) {
  bool found = false;
  for (const auto& f : kivo::http::EmbeddedFiles()) found |= f.path == "index.html";
  EXPECT_TRUE(found);
}
