// What a web page in the user's browser cannot make the server do: writes
// sent from another site, and requests under a foreign host name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// Sends requests with the headers a browser would add, or with a replaced Host, and checks which
// ones the server refuses. Each test starts a server of its own, so settings and assets do not
// carry over. This helper uploads a small file for the write tests to aim at and returns its id,
// or an empty string when the upload is not answered with 201, so callers must check for that
// before building a URL. The refused writes are sent first and the accepted ones last, because the
// final delete removes the asset.
std::string UploadedId(Client& client, const KivoServer& server) {
  auto up = PostFile(client, server.url() + "/api/assets", "a.txt", "hello");
  if (up.status != 201) return "";
  return nlohmann::json::parse(up.body)["id"].get<std::string>();
}

TEST(RequestGuardApi, CrossSiteWritesAreRefusedAndChangeNothing) {
  KivoServer server;
  ASSERT_TRUE(server.ready()) << server.process().Log();
  Client client;
  const std::string id = UploadedId(client, server);
  ASSERT_FALSE(id.empty());
  const std::string asset = server.url() + "/api/assets/" + id;
  const std::string own = "Origin: " + server.url();

  auto del = client.Do("DELETE", asset, "",
                       {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site"});
  EXPECT_EQ(del.status, 403);
  EXPECT_EQ(del.body, "cross-origin request refused\n");
  // A form or a text/plain fetch needs no preflight, so the server must refuse it itself.
  auto note = client.Do("POST", asset + "/notes", R"({"body":"pwned"})",
                        {"Content-Type: text/plain", "Origin: http://evil.example"});
  EXPECT_EQ(note.status, 403);
  // The status alone does not prove that nothing was written; the empty list does.
  EXPECT_EQ(client.Do("GET", asset + "/notes").body, "[]\n");
  // Here Sec-Fetch-Site is the only sign of where the request comes from. Another port on the same
  // host counts as same-site but is a different origin, so this value is refused too.
  EXPECT_EQ(
      client.Do("PATCH", asset, R"({"description":"x"})", {"Sec-Fetch-Site: same-site"}).status,
      403);

  // The page's own writes and clients that send no such headers go through.
  EXPECT_EQ(client
                .Do("PATCH", asset, R"({"description":"mine"})",
                    {own, "Sec-Fetch-Site: same-origin", "Content-Type: application/json"})
                .status,
            200);
  EXPECT_EQ(client.Do("POST", asset + "/notes", R"({"body":"ok"})").status, 201);
  // This has to be the last step. Its 204 also shows that the refused DELETE at the start left the
  // asset in place.
  EXPECT_EQ(client.Do("DELETE", asset, "", {own}).status, 204);
}

TEST(RequestGuardApi, ForeignHostNamesAreMisdirected) {
  ::setenv("KIVO_ALLOWED_HOSTS", "kivo.lan", 1);
  // The server has to be constructed between setenv and unsetenv to see the variable, and it is
  // unset at once so that servers started later in this test process do not inherit it.
  KivoServer server;
  ::unsetenv("KIVO_ALLOWED_HOSTS");
  ASSERT_TRUE(server.ready()) << server.process().Log();
  Client client;
  const std::string port = std::to_string(server.port());
  // Loopback names and addresses are accepted besides the configured name, with or without a port,
  // and the configured name in either letter case.
  const std::pair<std::string, int> cases[] = {
      {"Host: evil.example", 421},      {"Host: evil.example:" + port, 421},
      {"Host: localhost:" + port, 200}, {"Host: 127.0.0.2", 200},
      {"Host: [::1]:" + port, 200},     {"Host: kivo.lan", 200},
      {"Host: KIVO.LAN:" + port, 200},
  };
  for (const auto& [host, status] : cases) {
    // The connection still goes to the real address; only the Host header is replaced.
    auto reply = client.Do("GET", server.url() + "/api/assets", "", {host});
    EXPECT_EQ(reply.status, status) << host;
    if (status == 421) {
      EXPECT_EQ(reply.body, "misdirected request\n") << host;
    }
  }
}

TEST(RequestGuardApi, ThePageMayNotBeFramedOrRunForeignScripts) {
  KivoServer server;
  ASSERT_TRUE(server.ready()) << server.process().Log();
  Client client;
  auto page = client.Do("GET", server.url() + "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  const std::string policy = page.Header("content-security-policy");
  // Only the beginning is compared, so the hash itself is not fixed here.
  EXPECT_TRUE(policy.starts_with("script-src 'self' 'sha256-")) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
}

}  // namespace
}  // namespace kivo::testing
