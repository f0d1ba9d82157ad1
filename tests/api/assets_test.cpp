// Listing, uploading, reading, editing, deleting and downloading assets.
#include <gtest/gtest.h>

#include <future>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// Fixture for the asset routes. Googletest builds a new object of it for each test, so a test has
// its own server and client, and the checks that compare the whole listing or the whole store
// count on both starting empty. Tests send requests through client_, then look past the API with
// server_, at the stored files or by SQL, to see that the reply and the disk agree.
class AssetsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so a server that did not start is
  // reported once, with its log, and not as a row of failed requests.
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }
  std::string Url(const std::string& path) { return server_.url() + path; }

  // Uploads and gives the new asset's JSON (a discarded value on failure).
  nlohmann::json Upload(const std::string& name, const std::string& data,
                        const std::string& type = "", std::vector<FormPart> extra = {}) {
    auto r = PostFile(client_, Url("/api/assets"), name, data, type, std::move(extra));
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method has to give one.
    // The caller therefore goes on after a failed upload.
    EXPECT_EQ(r.status, 201) << name << ": " << r.body;
    return ParseJSON(r.body);
  }

  // Members are destroyed in reverse order, so the client goes first and the server after it.
  KivoServer server_;
  // Used by the test's own thread. Tests that send requests in parallel give each extra thread a
  // Client of its own.
  Client client_;
};

// Compares three views of one upload: the reply to the POST, the bytes in the store and a later
// GET. The lists differ between the replies: the POST gives null for project_ids, the GET an empty
// array, while tags are null in both.
TEST_F(AssetsTest, UploadStoresTheFileAndAnswersTheBuiltRecord) {
  // The explicit length keeps the NUL inside the data: without it the string would end after the 8
  // bytes before the NUL. The literal has 15 bytes and its terminator is the 16th, so the file
  // also ends in a NUL.
  const std::string data("\x89PNG\r\n\x1a\n\0binary", 16);
  auto a = Upload("C:\\photos\\photo.JPG", data, "image/jpeg",
                  {{"description", std::nullopt, "", "<hi>"}});
  const std::string id = a["id"];
  EXPECT_EQ(id.size(), 36u);
  // The stored name is built from the id and the extension in the case it was sent. The
  // directories of the sent path are dropped from original_name, with backslashes counting as
  // separators too.
  EXPECT_EQ(a["filename"], id + ".JPG");
  EXPECT_EQ(a["original_name"], "photo.JPG");
  EXPECT_EQ(a["mime_type"], "image/jpeg");
  EXPECT_EQ(a["category"], "image");
  EXPECT_EQ(a["size"], data.size());
  EXPECT_EQ(a["description"], "<hi>");
  EXPECT_EQ(a["version"], 1);
  EXPECT_EQ(a["liked"], 0);
  EXPECT_TRUE(a["tags"].is_null());
  EXPECT_TRUE(a["project_ids"].is_null());
  EXPECT_TRUE(a["linked_asset_ids"].is_null());
  EXPECT_EQ(server_.ReadStored(id + ".JPG"), data);
  // The store holds this one file, so no temporary name is left once the reply has been sent.
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{id + ".JPG"});

  auto got = client_.Do("GET", Url("/api/assets/" + id));
  ASSERT_EQ(got.status, 200);
  auto g = ParseJSON(got.body);
  EXPECT_EQ(g["version"], 1);
  EXPECT_EQ(g["project_ids"], nlohmann::json::array());
  EXPECT_TRUE(g["tags"].is_null());
  EXPECT_EQ(g["created_at"], a["created_at"]);
}

// A file several times the size of the server's read buffers, whose
// content holds near misses of the form's delimiter, is stored byte for
// byte.
TEST_F(AssetsTest, LargeUploadIsStoredByteForByte) {
  // 3,145,728 + 12,345 = 3,158,073 bytes, an odd length, so the last read does not fill a buffer
  // of a round size.
  std::string data((3u << 20) + 12345, '\0');
  // The term i * 7 repeats every 256 bytes, which alone would hide a lost or doubled block of
  // 4096. The term i / 4093 shifts the pattern as it goes, so such a block shows up as a
  // difference.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);
  // The whole delimiter followed by "X", where a real one goes on with a line end or "--". A
  // parser that stops at the boundary text alone would cut the file here.
  const std::string near_miss = "\r\n--" + kFormBoundary + "X";
  // The step is 3 bytes short of 1 MiB, so the near misses at 1000, 1049573, 2098146 and 3146719
  // each lie 3 bytes earlier within a block of a power of two, and not at the same place in every
  // buffer.
  for (size_t at = 1000; at + near_miss.size() < data.size(); at += (1u << 20) - 3) {
    data.replace(at, near_miss.size(), near_miss);
  }
  auto a = Upload("big.bin", data);
  const std::string id = a["id"];
  EXPECT_EQ(a["size"], data.size());
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings of 3 MB when they
  // differ.
  EXPECT_TRUE(server_.ReadStored(id + ".bin") == data) << "stored bytes differ";
}

TEST_F(AssetsTest, UploadDerivesNamesAndTypes) {
  // The first three fields make the request and the other four are expected in the record. The
  // extension is what follows the id in the stored name.
  struct Case {
    std::string filename, part_type, query;
    std::string category, extension, mime, description;
  };
  // A name without an extension gives the category "other", and a part without a type is recorded
  // as application/octet-stream. The category of "plan.DXF" is found whatever the case of its
  // extension, which is itself kept as sent. The query's description is decoded ("+" to a space,
  // %21 to "!") and used because the form has none.
  const Case cases[] = {
      {"README", "", "", "other", "", "application/octet-stream", ""},
      {"model.gltf", "model/gltf+json", "?description=from+query%21", "3d", ".gltf",
       "model/gltf+json", "from query!"},
      {"a/b/plan.DXF", "", "", "dxf", ".DXF", "application/octet-stream", ""},
      {"song.mp3", "audio/mpeg", "", "audio", ".mp3", "audio/mpeg", ""},
  };
  for (const auto& c : cases) {
    // Sent without the Upload helper, which has no place for a query string.
    auto r = client_.Do("POST", Url("/api/assets" + c.query),
                        MultipartBody({{"file", c.filename, c.part_type, "data"}}),
                        {FormContentType()});
    ASSERT_EQ(r.status, 201) << c.filename << ": " << r.body;
    auto a = ParseJSON(r.body);
    EXPECT_EQ(a["category"], c.category) << c.filename;
    EXPECT_EQ(a["filename"], a["id"].get<std::string>() + c.extension) << c.filename;
    EXPECT_EQ(a["mime_type"], c.mime) << c.filename;
    EXPECT_EQ(a["description"], c.description) << c.filename;
  }
}

TEST_F(AssetsTest, UploadUsesTheFirstFilePartNamedFile) {
  // The order matters. A field named "file" without a file name comes first and has to be passed
  // over, then a file under another field name, then the one to be taken. Later parts repeat
  // "description" and "file" to show that the first of each wins.
  std::vector<FormPart> parts{
      {"file", std::nullopt, "", "a value, not a file"}, {"other", "other.txt", "", "other"},
      {"file", "first.txt", "text/plain", "first"},      {"description", std::nullopt, "", "one"},
      {"description", std::nullopt, "", "two"},          {"file", "second.txt", "", "second"},
  };
  auto r = client_.Do("POST", Url("/api/assets?description=query"), MultipartBody(parts),
                      {FormContentType()});
  ASSERT_EQ(r.status, 201) << r.body;
  auto a = ParseJSON(r.body);
  EXPECT_EQ(a["original_name"], "first.txt");
  // The form's first description beats both its second one and the one in the query.
  EXPECT_EQ(a["description"], "one");
  EXPECT_EQ(server_.ReadStored(a["filename"].get<std::string>()), "first");
  // The files other.txt and second.txt were sent in full as well, but they leave nothing in the
  // store.
  EXPECT_EQ(server_.StoredFiles().size(), 1u);
}

TEST_F(AssetsTest, BadUploadsAnswer400AndLeaveNothingBehind) {
  const std::string form = FormContentType();
  // A valid body, sent below without a boundary in its header, and also cut short.
  const std::string file_part = MultipartBody({{"file", "a.txt", "", "some bytes"}});
  struct Case {
    std::string name, body;
    std::vector<std::string> headers;
    std::string reply;  // beginning of the body
  };
  // The truncated case keeps 6 bytes from "some", so the body ends after "some b", in the middle
  // of the file. In the case of the large description the file part comes first and is complete
  // before the field, one byte over 1 MiB, is refused. In both, file bytes may have been written
  // already and have to be removed.
  const Case cases[] = {
      {"not multipart",
       "{}",
       {"Content-Type: application/json"},
       "parse form: request Content-Type isn't multipart/form-data\n"},
      {"no content type", "x", {"Content-Type:"}, "parse form: "},
      {"no boundary", file_part, {"Content-Type: multipart/form-data"}, "parse form: "},
      {"no file part",
       MultipartBody({{"description", std::nullopt, "", "d"}}),
       {form},
       "missing file: "},
      {"empty file name", MultipartBody({{"file", "", "", "d"}}), {form}, "missing file: "},
      {"truncated in the file",
       file_part.substr(0, file_part.find("some") + 6),
       {form},
       "parse form: "},
      {"no closing delimiter",
       MultipartBody({{"file", "a.txt", "", "x"}}, false),
       {form},
       "parse form: "},
      {"part without headers",
       "--" + kFormBoundary + "\r\n\r\nx\r\n--" + kFormBoundary + "--\r\n",
       {form},
       "parse form: "},
      {"description too large",
       MultipartBody({{"file", "a.txt", "", "x"},
                      {"description", std::nullopt, "", std::string((1 << 20) + 1, 'd')}}),
       {form},
       "parse form: "},
  };
  for (const auto& c : cases) {
    auto r = client_.Do("POST", Url("/api/assets"), c.body, c.headers);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.reply)) << c.name << ": " << r.body;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.name;
    // Checked after each case and not once at the end, so that a file left behind is reported with
    // the case that left it.
    EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{}) << c.name;
  }
  // No record was made either: an empty listing is written as null, not as an empty array.
  EXPECT_EQ(client_.Do("GET", Url("/api/assets")).body, "null\n");
}

TEST_F(AssetsTest, BodyOverTheLimitIsRefusedAndTheConnectionClosed) {
  // The announced length alone is over 1 GiB; the server answers at once.
  const std::string head = "POST /api/assets HTTP/1.1\r\nHost: localhost\r\n" + FormContentType() +
                           "\r\nContent-Length: 1073741825\r\n\r\n";
  // Sent over a raw socket so that the announced length can differ from what is sent: 1073741825
  // is 2^30 + 1, while the body has a few bytes. A server that waited for the rest would not
  // answer.
  std::string reply = RawExchange(server_.port(), head + MultipartBody({{"file", "a", "", "x"}}),
                                  10000);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_NE(reply.find("\r\n\r\nparse form: request body too large\n"), std::string::npos) << reply;
  // The announced body has not been read to its end, so the connection cannot be used again: bytes
  // still to come would be taken for the next request.
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{});
  // The server still serves.
  EXPECT_EQ(client_.Do("GET", Url("/api/assets")).status, 200);
}

TEST_F(AssetsTest, FailedInsertLeavesNoFile) {
  // Makes the catalogue refuse the new record, so the upload fails at its insert although the form
  // itself is good.
  ASSERT_EQ(server_.InjectFault("assets", "INSERT"), "");
  auto r = PostFile(client_, Url("/api/assets"), "a.png", "bytes");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, server_.FaultReply("insert asset"));
  // The received bytes must go with the failed insert, or they would stay as a file that no record
  // names.
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{});
}

TEST_F(AssetsTest, ListingFilters) {
  // The three assets are set up so that each filter splits them differently: cat alone is liked,
  // tagged and described, and it is also the one outside the project.
  auto cat = Upload("cat.png", "c", "", {{"description", std::nullopt, "", "a grey cat"}});
  auto dog = Upload("dog.png", "d");
  auto song = Upload("cat-song.mp3", "s");
  ASSERT_EQ(client_
                .Do("PATCH", Url("/api/assets/" + cat["id"].get<std::string>()),
                    R"({"liked":1,"tags":["Pets"]})")
                .status,
            200);
  auto project = ParseJSON(client_.Do("POST", Url("/api/projects"), R"({"name":"p"})").body);
  const std::string pid = project.value("id", "");
  for (const auto& member : {dog, song}) {
    ASSERT_EQ(client_
                  .Do("PATCH", Url("/api/assets/" + member["id"].get<std::string>()),
                      R"({"project_ids":[")" + pid + R"("]})")
                  .status,
              200);
  }
  // Gives the names sorted, because assets uploaded within the same second have equal times and
  // their order then depends on their ids. A null reply, which is not an array, becomes an empty
  // list.
  auto ids = [&](const std::string& query) {
    auto r = client_.Do("GET", Url("/api/assets" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    std::vector<std::string> out;
    auto j = ParseJSON(r.body);
    if (j.is_array()) {
      for (const auto& a : j) out.push_back(a["original_name"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(""), (V{"cat-song.mp3", "cat.png", "dog.png"}));
  EXPECT_EQ(ids("?q=cat"), (V{"cat-song.mp3", "cat.png"}));
  EXPECT_EQ(ids("?q=cat&category=image"), (V{"cat.png"}));
  // The word "grey" is in the description and in no name, so the search covers both.
  EXPECT_EQ(ids("?q=grey"), (V{"cat.png"}));
  // The tag was saved as "Pets": the filter ignores case.
  EXPECT_EQ(ids("?tag=pets"), (V{"cat.png"}));
  // %2B1 decodes to "+1", which is accepted as 1. An empty value, further down, means no filter at
  // all.
  EXPECT_EQ(ids("?liked=%2B1"), (V{"cat.png"}));
  EXPECT_EQ(ids("?liked=0"), (V{"cat-song.mp3", "dog.png"}));
  EXPECT_EQ(ids("?liked="), (V{"cat-song.mp3", "cat.png", "dog.png"}));
  EXPECT_EQ(ids("?project_id=" + pid), (V{"cat-song.mp3", "dog.png"}));
  EXPECT_EQ(ids("?project_id=" + pid + "&category=image"), (V{"dog.png"}));
  // Filters narrow each other: cat has the tag but is not in the project, so nothing is left.
  EXPECT_EQ(ids("?project_id=" + pid + "&tag=pets"), (V{}));
  EXPECT_EQ(client_.Do("GET", Url("/api/assets?category=video")).body, "null\n");
  // The longest search the database can match ("%" on both sides makes the
  // default 50,000-byte pattern), and one byte more.
  auto longest = client_.Do("GET", Url("/api/assets?q=" + std::string(49998, 'x')));
  EXPECT_EQ(longest.status, 200) << longest.body.substr(0, 100);
  EXPECT_EQ(longest.body, "null\n");
  auto too_long = client_.Do("GET", Url("/api/assets?q=" + std::string(49999, 'x')));
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, "search text too long\n");
  // A sign is accepted only directly before the digit: %201 is " 1", and its space is refused. The
  // last value does not fit an integer of 64 bits and must be refused too, not wrapped or clamped
  // to one in range.
  for (std::string bad : {"2", "x", "1.0", "-2", "%201", "99999999999999999999"}) {
    auto r = client_.Do("GET", Url("/api/assets?liked=" + bad));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "liked must be -1, 0, or 1\n") << bad;
  }
  // Each with its lists filled.
  auto all = ParseJSON(client_.Do("GET", Url("/api/assets")).body);
  ASSERT_EQ(all.size(), 3u);
  for (const auto& a : all) {
    // The listing has to give each asset its own projects: the two members have the one id, and
    // cat has an empty array, not null.
    EXPECT_EQ(a["project_ids"],
              a["original_name"] == "cat.png" ? nlohmann::json::array() : nlohmann::json({pid}))
        << a;
  }
}

// A search that is bytes but no text is matched as LIKE reads it: up to
// its first NUL (which takes the closing "%" with it), and what is not
// UTF-8 as SQLite's UTF-8 reader reads it: a lone lead byte, an overlong
// form or a surrogate as U+FFFD, a lone continuation byte as the code
// point of its value, a lead byte with more continuation bytes than it
// takes as the value of all their bits; a code point past U+10FFFF matches
// nothing.
TEST_F(AssetsTest, SearchBytesAreReadAsLikeReadsThem) {
  // One name for each way of reading: U+FFFD, U+0080, U+3A69, and two plain names that end in
  // "png" in different case.
  for (const char* name :
       {"x\xef\xbf\xbdy.txt", "a\xc2\x80z.txt", "\xe3\xa9\xa9.txt", "plain.png", "LOUD.PNG"}) {
    Upload(name, "x");
  }
  using V = std::vector<std::string>;
  // In the case C3 A9 A9 the lead byte gives 3, the next byte makes it 3 * 64 + 0x29 = 0xE9, and
  // the last 0xE9 * 64 + 0x29 = 0x3A69, which is the character stored as E3 A9 A9. The expected
  // names stand in byte order, capitals first and UTF-8 last, since the result is sorted that way
  // before the comparison.
  const std::pair<std::string, V> cases[] = {
      {"%FF", {"x\xef\xbf\xbdy.txt"}},
      {"%C3", {"x\xef\xbf\xbdy.txt"}},
      {"%C0%80", {"x\xef\xbf\xbdy.txt"}},
      {"%ED%A0%80", {"x\xef\xbf\xbdy.txt"}},
      {"%80", {"a\xc2\x80z.txt"}},
      {"%C3%A9%A9", {"\xe3\xa9\xa9.txt"}},
      {"%F4%90%80%80", {}},
      {"png%00zzz", {"LOUD.PNG", "plain.png"}},  // "%png": ends in png
      {"a%00", {}},                              // "%a"
      {"%00",
       {"LOUD.PNG", "a\xc2\x80z.txt", "plain.png", "x\xef\xbf\xbdy.txt", "\xe3\xa9\xa9.txt"}},
  };
  for (const auto& [q, names] : cases) {
    auto r = client_.Do("GET", Url("/api/assets?q=" + q));
    EXPECT_EQ(r.status, 200) << q << ": " << r.body;
    V got;
    // Iterating over a null value visits nothing, so a listing without matches gives an empty list
    // here.
    for (const auto& a : ParseJSON(r.body)) got.push_back(a["original_name"]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, names) << q;
    // The index takes the same search and must find as many assets, so the two routes cannot read
    // the bytes differently.
    auto index = client_.Do("GET", Url("/api/asset-index?q=" + q));
    EXPECT_EQ(ParseJSON(index.body)["count"], names.size()) << q << ": " << index.body;
  }
}

// The listing is written as it is read: chunked to HTTP/1.1 clients, until
// the connection closes to HTTP/1.0 ones, and in both cases exactly the
// records that single reads give, joined as one array.
TEST_F(AssetsTest, ListingStreamsTheRecordsOfSingleReads) {
  // The ids serve for the count alone; the comparison below follows the listing's own order, which
  // need not be that of the uploads.
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    // Long descriptions make the reply span several pieces.
    auto a = Upload("file" + std::to_string(i) + ".txt", "x", "",
                    {{"description", std::nullopt, "", std::string(20000, 'a' + i % 26) + "<&>"}});
    ids.push_back(a["id"]);
  }
  auto list = client_.Do("GET", Url("/api/assets"));
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("content-type"), "application/json");
  auto records = ParseJSON(list.body);
  ASSERT_EQ(records.size(), ids.size());
  std::string joined = "[";
  for (const auto& r : records) {
    auto single = client_.Do("GET", Url("/api/assets/" + r["id"].get<std::string>()));
    // A single reply ends in a newline, which is cut off before joining. The comma goes before
    // every record but the first, when joined still holds just the opening bracket.
    joined += (joined.size() > 1 ? "," : "") + single.body.substr(0, single.body.size() - 1);
  }
  EXPECT_EQ(list.body, joined + "]\n");

  // Read from the raw socket, since the chunk framing is what is checked here. The request asks
  // for the connection to be closed, so that the reply has a clear end.
  const std::string chunked = RawExchange(
      server_.port(), "GET /api/assets HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_NE(chunked.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(chunked.find("Content-Length"), std::string::npos);
  // The chunk of length zero marks the reply as complete; without it a client could not tell a
  // finished listing from one that broke off.
  EXPECT_EQ(chunked.substr(chunked.size() - 5), "0\r\n\r\n");

  // HTTP/1.0 has no chunks, so the end of the connection is the end of the body, and what follows
  // the head must equal the listing byte for byte.
  const std::string until_close = RawExchange(
      server_.port(), "GET /api/assets HTTP/1.0\r\nHost: localhost\r\n\r\n");
  const size_t body = until_close.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(until_close.substr(0, body).find("Content-Length"), std::string::npos);
  EXPECT_NE(until_close.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(until_close.substr(body + 4), list.body);
}

TEST_F(AssetsTest, PatchEditsWhatIsGiven) {
  auto a = Upload("a.txt", "x");
  const std::string path = "/api/assets/" + a["id"].get<std::string>();
  auto project = ParseJSON(client_.Do("POST", Url("/api/projects"), R"({"name":"p"})").body);
  const std::string pid = project["id"];

  // The key "DESCRIPTION" sets the description: names of fields are matched without regard to
  // case. The reply, kept as b, is the state that the refused edits below are measured against.
  auto r = client_.Do("PATCH", Url(path),
                      R"({"DESCRIPTION":"d","license":"cc","source":"s","tags":["t"],)"
                      R"("project_ids":[")" +
                          pid + R"("]})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto b = ParseJSON(r.body);
  EXPECT_EQ(b["description"], "d");
  EXPECT_EQ(b["license"], "cc");
  EXPECT_EQ(b["source"], "s");
  EXPECT_EQ(b["tags"], nlohmann::json({"t"}));
  EXPECT_EQ(b["project_ids"], nlohmann::json({pid}));

  struct Case {
    std::string body;
    long status;
    std::string reply;  // beginning of the body
  };
  // A field that is null counts as not given, so the second case leaves tags and projects as they
  // are. In the third, the bad rating is found before the description is written.
  const Case cases[] = {
      {"{}", 200, "{"},
      {R"({"tags":null,"project_ids":null,"description":null})", 200, "{"},
      {R"({"liked":2,"description":"changed"})", 400, "liked must be -1, 0, or 1\n"},
      {R"({"liked":1.5})", 400, "invalid body: "},
      {R"({"liked":"1"})", 400, "invalid body: "},
      {"not json", 400, "invalid body: "},
      {"", 400, "invalid body: "},
      {R"({"project_ids":["no-such-project"]})", 500, "assign project: "},
      // Fails in its last part, after the others were applied: one commit,
      // so they are undone too. (What follows the context is the
      // database's own wording of the broken key.)
      {R"({"description":"lost","liked":-1,"tags":["lost"],"project_ids":["no-such-project"]})",
       500, "assign project: "},
  };
  for (const auto& c : cases) {
    auto res = client_.Do("PATCH", Url(path), c.body);
    EXPECT_EQ(res.status, c.status) << c.body << " -> " << res.body;
    EXPECT_TRUE(res.body.starts_with(c.reply)) << c.body << " -> " << res.body;
  }
  // None of those changed anything.
  auto after = ParseJSON(client_.Do("GET", Url(path)).body);
  // The whole records are compared, so a part of a refused edit that had been kept would show in
  // whichever field it touched.
  EXPECT_EQ(after, b);

  // Rating changes updated_at; tags alone do not. Timestamps have whole
  // seconds, so wait for the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto tags_only = ParseJSON(client_.Do("PATCH", Url(path), R"({"tags":[]})").body);
  // An empty array, unlike null, removes the tags, and an asset without tags shows null.
  EXPECT_TRUE(tags_only["tags"].is_null());
  EXPECT_EQ(tags_only["updated_at"], b["updated_at"]);
  auto liked = ParseJSON(client_.Do("PATCH", Url(path), R"({"liked":-1})").body);
  EXPECT_EQ(liked["liked"], -1);
  EXPECT_NE(liked["updated_at"], b["updated_at"]);
  EXPECT_EQ(liked["project_ids"], nlohmann::json({pid}));
}

// An edit racing the delete of its asset answers 200 (first) or 404 (after),
// never a failure of the catalogue.
TEST_F(AssetsTest, PatchRacingDeleteAnswers200Or404) {
  for (int round = 0; round < 20; ++round) {
    const std::string path = "/api/assets/" + Upload("a.txt", "x")["id"].get<std::string>();
    // launch::async forces a second thread; a deferred call would run at get(), after the delete,
    // and there would be no race. The thread has its own Client because client_ sends the delete
    // at the same time.
    auto patch = std::async(std::launch::async, [&] {
      Client own;
      return own.Do("PATCH", Url(path), R"({"description":"d","tags":["t"],"project_ids":[]})");
    });
    auto removed = client_.Do("DELETE", Url(path));
    auto patched = patch.get();
    // The delete has to succeed in either order: an edit that comes first does not get in its way.
    EXPECT_EQ(removed.status, 204) << removed.body;
    EXPECT_TRUE(patched.status == 200 || patched.status == 404)
        << "round " << round << ": " << patched.status << " " << patched.body;
  }
  EXPECT_EQ(client_.Do("GET", Url("/api/assets")).body, "null\n");
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{});
}

// Edits of several assets at once that give them the same new tags, each
// in its own order, all succeed: the catalogue never makes one wait for
// another that waits for it.
TEST_F(AssetsTest, ConcurrentTagEditsAllSucceed) {
  constexpr int kWriters = 8, kRounds = 25, kTags = 6;
  std::vector<std::string> paths;
  for (int w = 0; w < kWriters; ++w) {
    paths.push_back("/api/assets/" + Upload("a.txt", "x")["id"].get<std::string>());
  }
  std::vector<std::future<std::vector<std::string>>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is captured by value, since the loop changes it while the thread runs.
    // The rest is captured by reference and outlives the threads, which are waited for below.
    writers.push_back(std::async(std::launch::async, [&, w] {
      Client own;
      // Failures are collected and returned, so the test's own thread reports them together with
      // their replies.
      std::vector<std::string> failures;
      for (int round = 0; round < kRounds; ++round) {
        // Every round's names are new; half the writers give them backwards.
        std::string tags;
        for (int k = 0; k < kTags; ++k) {
          // Even writers count 0 to 5 and odd ones 5 to 0. If the tags were locked in the order
          // given, two writers could each hold what the other needs next.
          const int n = w % 2 == 0 ? k : kTags - 1 - k;
          tags += (k == 0 ? "\"" : ",\"") + std::to_string(round) + "-" + std::to_string(n) + "\"";
        }
        auto r = own.Do("PATCH", Url(paths[w]), R"({"tags":[)" + tags + "]}");
        if (r.status != 200) failures.push_back(std::to_string(r.status) + " " + r.body);
      }
      return failures;
    }));
  }
  for (auto& writer : writers) EXPECT_EQ(writer.get(), std::vector<std::string>{});
  // The tags of the last round, 24, and no earlier ones, as each edit replaces the whole list.
  // They come back in order of name, also for the assets whose writers gave them backwards.
  const nlohmann::json last = {"24-0", "24-1", "24-2", "24-3", "24-4", "24-5"};
  for (const std::string& path : paths) {
    EXPECT_EQ(ParseJSON(client_.Do("GET", Url(path)).body)["tags"], last) << path;
  }
  // 25 * 6 = 150: the eight writers share one tag for each name, and the tags of earlier rounds
  // stay in the list although no asset has them any more.
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url("/api/tags")).body).size(),
            static_cast<size_t>(kRounds * kTags));
}

TEST_F(AssetsTest, SingleAssetRoutesAnswerAsTheTableSays) {
  auto a = Upload("page.html", "<script>alert(1)</script>", "text/html");
  const std::string id = a["id"];
  // An id of the right form that no asset has.
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string method, path, body;
    long status;
    std::string reply;  // beginning of the body; "" checks nothing
  };
  // The order of the checks shows in the answers: a wrong method gives 405 even for a missing
  // asset, and a missing asset gives 404 even when the body is not JSON. Methods are compared with
  // their case, so "get" is refused, and HEAD is not served as a GET. An encoded slash stays
  // inside the id and does not split the path.
  const Case cases[] = {
      {"PUT", "/api/assets/" + id, "", 405, "method not allowed\n"},
      {"PUT", "/api/assets/" + missing, "", 405, "method not allowed\n"},
      {"HEAD", "/api/assets", "", 405, ""},
      {"get", "/api/assets", "", 405, "method not allowed\n"},
      {"GET", "/api/assets/" + missing, "", 404, "not found\n"},
      {"PATCH", "/api/assets/" + missing, "not json", 404, "not found\n"},
      {"DELETE", "/api/assets/" + missing, "", 404, "not found\n"},
      {"POST", "/api/assets/" + id + "/file", "", 405, "method not allowed\n"},
      {"HEAD", "/api/assets/" + id + "/file", "", 405, ""},
      {"GET", "/api/assets/" + missing + "/file", "", 404, "not found\n"},
      {"GET", "/api/assets/" + id + "/reload", "", 405, "method not allowed\n"},
      {"POST", "/api/assets/" + missing + "/reload", "", 404, "not found\n"},
      {"GET", "/api/assets/a%2Fb", "", 404, "not found\n"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do(c.method, Url(c.path), c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " -> " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.reply)) << c.method << " " << c.path << " -> " << r.body;
  }
}

// Ids, tags and other keys that are bytes but no text (not UTF-8, or with
// a NUL) name no record: every route answers as for a key that no record
// has, and changes nothing.
TEST_F(AssetsTest, KeysThatAreNoTextNameNothing) {
  const std::string id = Upload("a.png", "x")["id"];
  const std::string asset = "/api/assets/" + id;
  // Unlike in the test above, the reply is the whole body and is compared for equality.
  struct Case {
    std::string method, path, body;
    long status;
    std::string reply;
  };
  for (const std::string key : {"%FF", "a%C3", "%ED%A0%80"}) {  // a byte, a cut one, a surrogate
    const std::string other = "/api/assets/" + key;
    // The answers differ by route: deleting a link, note or distribution that does not exist is
    // 204, editing such a note gives the empty list of notes, but a missing version is 404.
    // Filters with such a key match nothing and still answer 200, the index with all its fields
    // present and empty.
    const Case cases[] = {
        {"GET", other, "", 404, "not found\n"},
        {"PATCH", other, R"({"liked":1})", 404, "not found\n"},
        {"DELETE", other, "", 404, "not found\n"},
        {"GET", other + "/file", "", 404, "not found\n"},
        {"GET", other + "/thumbnail", "", 404, "not found\n"},
        {"POST", other + "/reload", "", 404, "not found\n"},
        {"GET", other + "/links", "", 404, "not found\n"},
        {"DELETE", other + "/links/" + id, "", 204, ""},
        {"DELETE", asset + "/links/" + key, "", 204, ""},
        {"GET", other + "/notes", "", 404, "not found\n"},
        {"PATCH", other + "/notes/n", R"({"body":"x"})", 200, "[]\n"},
        {"PATCH", asset + "/notes/" + key, R"({"body":"x"})", 200, "[]\n"},
        {"DELETE", other + "/notes/n", "", 204, ""},
        {"DELETE", asset + "/notes/" + key, "", 204, ""},
        {"GET", other + "/distributions", "", 404, "not found\n"},
        {"DELETE", other + "/distributions/d", "", 204, ""},
        {"DELETE", asset + "/distributions/" + key, "", 204, ""},
        {"GET", other + "/versions", "", 404, "not found\n"},
        {"DELETE", other + "/versions/1", "", 404, "version not found\n"},
        {"GET", other + "/versions/1/file", "", 404, "version not found\n"},
        {"POST", other + "/versions/1/restore", "", 404, "not found\n"},
        {"PATCH", "/api/projects/" + key, R"({"name":"q"})", 404, "not found\n"},
        {"DELETE", "/api/projects/" + key, "", 404, "not found\n"},
        {"GET", "/api/assets?tag=" + key, "", 200, "null\n"},
        {"GET", "/api/assets?category=" + key, "", 200, "null\n"},
        {"GET", "/api/assets?project_id=" + key, "", 200, "null\n"},
        {"GET", "/api/assets?ids=" + key, "", 200, "null\n"},
        {"GET", "/api/asset-index?tag=" + key, "", 200,
         R"({"count":0,"ids":"","categories":[],"category":[],"projects":{}})"
         "\n"},
    };
    for (const Case& c : cases) {
      auto r = client_.Do(c.method, Url(c.path), c.body);
      EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " -> " << r.body;
      EXPECT_EQ(r.body, c.reply) << c.method << " " << c.path;
    }
    // An upload to an asset that does not exist must not keep its file; the look at the store at
    // the end of the test covers this.
    auto upload = PostFile(client_, Url(other + "/versions"), "b.png", "y");
    EXPECT_EQ(upload.status, 404) << key << ": " << upload.body;
    // A key that names nothing is passed over in a list of ids, and the good id beside it is still
    // answered with its full record.
    auto batch = client_.Do("GET", Url("/api/assets?ids=" + key + "," + id));
    EXPECT_EQ(ParseJSON(batch.body),
              nlohmann::json::array({ParseJSON(client_.Do("GET", Url(asset)).body)}))
        << key << ": " << batch.body;
  }
  // In a JSON body, a NUL.
  auto link = client_.Do("POST", Url(asset + "/links"), R"({"target_id":"a\u0000b"})");
  EXPECT_EQ(link.status, 404);
  EXPECT_EQ(link.body, "target asset not found\n");
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{id + ".png"});
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url("/api/assets")).body).size(), 1u);
}

// The moment after the commit, before the rename: the record names its new
// file, which still waits under its pending name, complete.
TEST_F(AssetsTest, FileWaitingUnderItsPendingNameIsServed) {
  auto a = Upload("notes.txt", "just committed");
  const std::string id = a["id"].get<std::string>();
  // Read back before the file is removed, so that the pending file gets exactly the stored bytes.
  const std::string bytes = server_.ReadStored(id + ".txt");
  server_.RemoveStored(id + ".txt");
  // The pending name is made of the id, the version and the extension. A first upload is version
  // 1, hence "-v1".
  server_.WriteStored(".pending-" + id + "-v1.txt", bytes);
  auto file = client_.Do("GET", Url("/api/assets/" + id + "/file"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "just committed");
  server_.RemoveStored(".pending-" + id + "-v1.txt");
  // With neither name in the store the reply is 404, so the bytes served before did come from the
  // pending file.
  EXPECT_EQ(client_.Do("GET", Url("/api/assets/" + id + "/file")).status, 404);
}

TEST_F(AssetsTest, FileRepliesServeBytesRangesAndConditions) {
  const std::string html = "<html><script>alert(1)</script></html>";
  auto page = Upload("page.html", html, "image/png");  // the stored type is not used
  auto file = client_.Do("GET", Url("/api/assets/" + page["id"].get<std::string>() + "/file?v=1"));
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.body, html);
  // The type follows from the extension .html, not from the image/png given at upload.
  EXPECT_EQ(file.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(file.Header("x-content-type-options"), "nosniff");
  // The sandbox policy makes a browser run no scripts of an uploaded page opened from here, so
  // they cannot act as the site's own. Plain text gets the policy too; the PNG below does not.
  EXPECT_EQ(file.Header("content-security-policy"), "sandbox");
  EXPECT_EQ(file.Header("accept-ranges"), "bytes");
  EXPECT_FALSE(file.HasHeader("content-disposition"));

  const std::string data = "0123456789abcdef";
  auto blob = Upload("blob", data);  // no extension: sniffed
  const std::string url = Url("/api/assets/" + blob["id"].get<std::string>() + "/file");
  auto whole = client_.Do("GET", url);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(whole.Header("content-security-policy"), "sandbox");
  // Both ends of a range are included: 2-5 gives 4 of the 16 bytes.
  auto part = client_.Do("GET", url, "", {"Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.Header("content-range"), "bytes 2-5/16");
  const std::string modified = whole.Header("last-modified");
  ASSERT_FALSE(modified.empty());
  // The server's own time is sent back unchanged. Equal times count as not modified, so the reply
  // is a 304 without a body.
  auto cached = client_.Do("GET", url, "", {"If-Modified-Since: " + modified});
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());

  auto image = Upload("pic.png", "\x89PNG\r\n\x1a\n....");
  auto png = client_.Do("GET", Url("/api/assets/" + image["id"].get<std::string>() + "/file"));
  EXPECT_EQ(png.Header("content-type"), "image/png");
  EXPECT_EQ(png.Header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(png.HasHeader("content-security-policy"));

  // A file gone from the store is the file server's 404, not the API's.
  server_.RemoveStored(image["filename"].get<std::string>());
  auto gone = client_.Do("GET", Url("/api/assets/" + image["id"].get<std::string>() + "/file"));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

TEST_F(AssetsTest, ReloadBringsTheCategoryInLine) {
  auto a = Upload("model.gltf", "{}");
  const std::string id = a["id"];
  // Puts a wrong category into the record behind the server's back, since the upload had already
  // derived the right one from the extension.
  ASSERT_EQ(server_.SQL("UPDATE assets SET category = 'other' WHERE id = '" + id + "'"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto r = client_.Do("POST", Url("/api/assets/" + id + "/reload"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto first = ParseJSON(r.body);
  EXPECT_EQ(first["category"], "3d");
  EXPECT_NE(first["updated_at"], a["updated_at"]);
  // Without this wait a second write within the same second would give the same timestamp and go
  // unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto second = ParseJSON(client_.Do("POST", Url("/api/assets/" + id + "/reload")).body);
  // A reload that finds the category right already writes nothing, so the time stays that of the
  // first reload.
  EXPECT_EQ(second["updated_at"], first["updated_at"]);
}

TEST_F(AssetsTest, DeleteRemovesTheAssetAndAllItsFiles) {
  auto a = Upload("a.png", "one");
  const std::string id = a["id"];
  ASSERT_EQ(PostFile(client_, Url("/api/assets/" + id + "/versions"), "b.jpg", "two").status, 201);
  ASSERT_EQ(PostFile(client_, Url("/api/assets/" + id + "/versions"), "c.jpg", "three").status,
            201);
  auto keep = Upload("keep.png", "keep");
  // Three versions of the first asset and the one file of the other: a new version keeps the files
  // of the older ones.
  EXPECT_EQ(server_.StoredFiles().size(), 4u);

  auto del = client_.Do("DELETE", Url("/api/assets/" + id));
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.body.empty());
  // The files of older versions go with the asset as well as the current one, and the other
  // asset's file is untouched.
  EXPECT_EQ(server_.StoredFiles(), std::vector<std::string>{keep["filename"]});
  // The first delete took the record away, so a second one finds nothing and is not answered with
  // 204 again.
  EXPECT_EQ(client_.Do("DELETE", Url("/api/assets/" + id)).status, 404);
  EXPECT_EQ(client_.Do("GET", Url("/api/assets/" + id + "/versions")).status, 404);

  // A file already gone from the store is no obstacle.
  server_.RemoveStored(keep["filename"].get<std::string>());
  EXPECT_EQ(client_.Do("DELETE", Url("/api/assets/" + keep["id"].get<std::string>())).status, 204);
}

}  // namespace
}  // namespace kivo::testing
