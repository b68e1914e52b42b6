/*
 * Tests put_bytes, put_file and put_part against one ServiceDouble shared by the whole suite.
 * SetUpTestSuite starts it once, each SetUp clears its faults and request log, and each test
 * builds its own TestApp from the double's settings. Tests create videos through the double's
 * HTTPS API, queue faults per route, send uploads through the router, and read back the outcome
 * from the double's control API and request log. Most of them also check that the app's operations
 * map is empty once a reply is in.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <thread>

#include "commands/files.h"
#include "commands/uploads.h"
#include "net/request.h"
#include "support/service_double.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::https_call;
using testing::ServiceDouble;
using testing::TempDir;
using testing::TestApp;

// A digest of some bytes by the system's own tool ("sha1sum", "md5sum"), in hex.
std::string digest_hex(const char* tool, const std::string& bytes) {
  // The bytes go to a file in a TempDir that is deleted when the function returns.
  TempDir dir;
  const fs::path file = dir.path() / "bytes";
  std::ofstream(file, std::ios::binary) << bytes;
  // The tool prints the hex digest, a blank and the path. Any failure returns text that can never
  // equal a digest, so the caller's comparison fails.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((std::string(tool) + " " + file.string()).c_str(), "r"), &pclose);
  // 64 characters plus the terminator; fgets stops at the line end, and only the text before the
  // first blank is kept.
  char digest[65] = {0};
  if (!pipe || !fgets(digest, sizeof digest, pipe.get())) return "digest failed";
  std::string text = digest;
  return text.substr(0, text.find(' '));
}

class Uploads : public ::testing::Test {
 protected:
  // The double lives from the first test to the last. Its videos, faults and log therefore carry
  // over from test to test.
  static void SetUpTestSuite() { double_ = new ServiceDouble(); }
  static void TearDownTestSuite() {
    delete double_;
    double_ = nullptr;
  }
  void SetUp() override {
    // Faults left by an earlier test would otherwise apply to this test's first requests, and old
    // log entries would spoil the counts.
    double_->clear_faults();
    double_->clear_requests();
  }

  static const ServiceDouble& service() { return *double_; }

  // A video of the seeded app, ready to receive files; with `original_bytes`, also a backup
  // upload of one part of that size.
  static std::string create_video(std::uint64_t original_bytes = 0) {
    // One 360p rendition with one segment, matching the default file name that file_url uses.
    Json body = {{"title", "Prueba"},  {"durationSec", 1}, {"width", 64},
                 {"height", 48},       {"sourceBytes", 100},
                 {"renditions", Json::array({{{"name", "360p"}, {"segments", 1}}})}};
    // With an original, the double also opens a backup upload, whose part 1 part_url can then
    // sign.
    if (original_bytes)
      body["original"] = {{"bytes", original_bytes}, {"name", "a.mp4"}, {"contentType", "video/mp4"}};
    return api_post("/apps/radio-sur/videos", body)["id"];
  }
  static Json api_post(const std::string& path, const Json& body) {
    auto reply = https_call(service(), "POST", service().api_base() + path, body.dump(),
                            {"Authorization: Bearer " + service().token(), "Content-Type: application/json"});
    // Any status of 300 or more throws with the double's answer, so a failed setup stops the test
    // with its cause.
    if (reply.status >= 300) throw std::runtime_error(path + " answered " + std::to_string(reply.status) + reply.body);
    return Json::parse(reply.body);
  }
  static std::string part_url(const std::string& video) {
    // Asks the service for a signed address for part 1 of the video's original.
    Json urls = api_post("/apps/radio-sur/videos/" + video + "/original/parts", {{"partNumbers", {1}}});
    return urls["urls"][0]["url"];
  }
  static std::string file_url(const std::string& video, const std::string& name = "360p/seg_00000.ts") {
    return service().api_base() + "/apps/radio-sur/videos/" + video + "/files/" + name;
  }
  static Json upload_headers() {
    return {{"authorization", "Bearer " + service().token()}, {"content-type", "video/mp2t"}};
  }
  static std::size_t logged_requests() { return service().requests().size(); }

  // put_bytes takes raw bytes as its payload, so its address, op id and upload headers travel as
  // call headers; x-headers holds the headers as JSON text.
  static std::map<std::string, std::string> bytes_headers(const std::string& url, const std::string& op = "1-1") {
    return {{"x-url", url}, {"x-op-id", op}, {"x-headers", upload_headers().dump()}};
  }
  static Reply put_bytes_call(App& app, Bytes body, std::map<std::string, std::string> headers) {
    return call(app, "put_bytes", std::move(body), std::move(headers)).reply;
  }

  // Waits, boundedly, until the double has received a request (it is then in flight).
  static void await_request() {
    // eventually polls until the limit; the assertion after it reports the case where no request
    // ever arrived.
    testing::eventually([] { return logged_requests() > 0; });
    ASSERT_GT(logged_requests(), 0u);
  }

  static ServiceDouble* double_;
};
ServiceDouble* Uploads::double_ = nullptr;

TEST_F(Uploads, PutBytesSendsUpToTheLimitAndRefusesOneByteMore) {
  TestApp t(service().settings());
  const std::string video = create_video();
  double_->clear_requests();
  // Exactly kPutBytesLimit bytes is accepted and stored whole.
  Bytes body(kPutBytesLimit, 0x47);
  Reply reply = put_bytes_call(*t.app, body, bytes_headers(file_url(video)));
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(reply.json["status"], 204);
  EXPECT_EQ(reply.json["body"], "");
  EXPECT_TRUE(reply.json["etag"].is_string());
  Json stored = service().control("GET", "/videos/" + video);
  EXPECT_EQ(stored["files"][0]["bytes"], kPutBytesLimit);
  EXPECT_EQ(stored["files"][0]["contentType"], "video/mp2t");

  double_->clear_requests();
  // kPutBytesLimit plus one byte is refused with kTooLarge before any request, so the cleared log
  // stays empty.
  body.push_back(0x47);
  EXPECT_EQ(put_bytes_call(*t.app, body, bytes_headers(file_url(video))).error, kTooLarge);
  EXPECT_EQ(logged_requests(), 0u);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, PutBytesInputsAreCheckedBeforeAnyRequest) {
  TestApp t(service().settings());
  // "vid-0" need not exist, since every case is meant to fail before anything is sent.
  const std::string url = file_url("vid-0");
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::variant<Json, Bytes> body;
    std::string error;  // exact, or a prefix when it ends with "*"
  };
  // Each case starts from a valid set of headers and removes or changes one entry, so it tests one
  // fault at a time.
  auto without = [&](const char* key) {
    auto h = bytes_headers(url);
    h.erase(key);
    return h;
  };
  auto with = [&](const char* key, const std::string& value) {
    auto h = bytes_headers(url);
    h[key] = value;
    return h;
  };
  const Bytes some{1, 2, 3};
  // Errors from parsing x-headers or a JSON body come back in the parser's own words; cases that
  // end in "*" are compared only as a prefix.
  const std::vector<Case> cases = {
      {"no x-op-id", without("x-op-id"), some, kMissingUploadData},
      {"no x-url", without("x-url"), some, kMissingUploadData},
      {"no x-headers", without("x-headers"), some, kMissingUploadData},
      {"x-url with CR", with("x-url", url + "\r"), some, kMissingUploadData},
      {"x-op-id not ASCII", with("x-op-id", "1-\xc3\xb1"), some, kMissingUploadData},
      {"x-headers an array", with("x-headers", "[]"), some, "invalid type: sequence, expected a map"},
      {"x-headers not JSON", with("x-headers", "{"), some, "[json.exception.parse_error*"},
      {"x-headers a number value", with("x-headers", R"({"a": 1})"), some,
       "invalid type: integer `1`, expected a string"},
      {"CR in an upload header", with("x-headers", R"({"x-a": "b\r\nx-b: c"})"), some, std::string(kInvalidHeader) + "*"},
      {"space in a header name", with("x-headers", R"({"x a": "b"})"), some, std::string(kInvalidHeader) + "*"},
      {"a length of its own", with("x-headers", R"({"Content-Length": "0"})"), some,
       std::string(kInvalidHeader) + ": Content-Length"},
      {"an encoding of its own", with("x-headers", R"({"transfer-encoding": "chunked"})"), some,
       std::string(kInvalidHeader) + ": transfer-encoding"},
      {"a proxy header", with("x-headers", R"({"Proxy-Authorization": "x"})"), some,
       std::string(kInvalidHeader) + ": Proxy-Authorization"},
      {"JSON body not bytes", bytes_headers(url), Json::array({1, 256}), "invalid value: integer `256`, expected u8"},
      {"JSON body an object", bytes_headers(url), Json::object(), "invalid type: map, expected a sequence"},
      {"outside the API", with("x-url", service().origin() + "/elsewhere"), some, kAddressRefused},
      {"the API base itself", with("x-url", service().api_base()), some, kAddressRefused},
      {"x-url with a blank", with("x-url", url + " x"), some, kInvalidAddress},
      {"x-url with a tab", with("x-url", url + "\tx"), some, kInvalidAddress},
  };
  for (const auto& c : cases) {
    Reply reply = call(*t.app, "put_bytes", c.body, c.headers).reply;
    ASSERT_TRUE(reply.is_error()) << c.name;
    // rfind with position 0 can only match at the start, so the result is 0 exactly when the error
    // begins with the prefix.
    if (c.error.back() == '*') {
      EXPECT_EQ(reply.error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << reply.error;
    } else {
      EXPECT_EQ(reply.error, c.error) << c.name;
    }
    // No case may be worded as a lost connection, since none of them is meant to reach the
    // network.
    EXPECT_NE(reply.error.rfind("Sin conexión", 0), 0u) << c.name;
  }
  EXPECT_EQ(logged_requests(), 0u);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, PutBytesTakesAJsonArrayOfBytes) {
  TestApp t(service().settings());
  const std::string video = create_video();
  // A JSON array of numbers from 0 to 255 is taken as bytes: here three bytes are stored.
  Reply reply = call(*t.app, "put_bytes", Json::array({0x47, 0, 255}), bytes_headers(file_url(video))).reply;
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(service().control("GET", "/videos/" + video)["files"][0]["bytes"], 3);
}

TEST_F(Uploads, PutFileSendsAWorkFolderFile) {
  TestApp t(service().settings());
  const std::string video = create_video();
  const fs::path file = t.app->work_dir() / "seg_00000.ts";
  std::ofstream(file, std::ios::binary) << std::string(100'000, 'G');
  Json args = {{"url", file_url(video)}, {"filePath", file.string()}, {"headers", upload_headers()}, {"opId", "2-1"}};
  Reply reply = call(*t.app, "put_file", args).reply;
  ASSERT_FALSE(reply.is_error()) << reply.error;
  // Only the start of the reply is compared, because the etag's value comes from the double; the
  // keys come in the order status, body, etag.
  EXPECT_EQ(reply.json.dump().rfind(R"({"status":204,"body":"","etag":")", 0), 0u) << reply.json.dump();
  EXPECT_EQ(service().control("GET", "/videos/" + video)["files"][0]["bytes"], 100'000);

  double_->clear_requests();
  // A path under data_dir that is not in the work folder is refused with kOutsideWork.
  args["filePath"] = (t.app->data_dir / "work2/seg_00000.ts").string();
  EXPECT_EQ(call(*t.app, "put_file", args).reply.error, kOutsideWork);
  args["filePath"] = (t.app->work_dir() / "missing.ts").string();
  // A missing file in the work folder passes the folder check and then fails on open, reported as
  // the bare strerror text.
  EXPECT_EQ(call(*t.app, "put_file", args).reply.error, std::strerror(ENOENT));
  args["filePath"] = file.string();
  // A newline in a header name is refused with kInvalidHeader and no name.
  args["headers"] = {{"bad\nname", "x"}};
  EXPECT_EQ(call(*t.app, "put_file", args).reply.error, kInvalidHeader);
  // Each of these names is refused, and the error quotes it as the caller spelled it.
  for (const std::string framing : {"content-length", "Connection", "Host", "Upgrade"}) {
    args["headers"] = upload_headers();
    args["headers"][framing] = "0";
    EXPECT_EQ(call(*t.app, "put_file", args).reply.error, std::string(kInvalidHeader) + ": " + framing);
  }
  args["headers"] = upload_headers();
  // A blank, tab, newline or DEL in the address is refused as kInvalidAddress.
  for (const std::string bad : {" ", "\t", "\n", "\x7f"}) {
    args["url"] = file_url(video, "seg" + bad + "1.ts");
    EXPECT_EQ(call(*t.app, "put_file", args).reply.error, kInvalidAddress);
  }
  // None of the refusals above reached the double.
  EXPECT_EQ(logged_requests(), 0u);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, PutFileSendsALargeFileWholeAndCanBeCancelledInFlight) {
  TestApp t(service().settings());
  const std::string video = create_video();
  const fs::path file = t.app->work_dir() / "master.m3u8";
  std::string content;
  // Numbered lines up to 5,500,000 bytes make content that is large and not one repeated byte, so
  // comparing the etag with the MD5 of the content checks that every byte arrived in order.
  for (int i = 0; content.size() < 5'500'000; ++i) content += std::to_string(i) + "\n";
  std::ofstream(file, std::ios::binary) << content;
  Json args = {{"url", file_url(video, "master.m3u8")}, {"filePath", file.string()}, {"headers", upload_headers()},
               {"opId", "2-2"}};
  Reply reply = call(*t.app, "put_file", args).reply;
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(reply.json["etag"], "\"" + digest_hex("md5sum", content) + "\"");
  EXPECT_EQ(t.app->operations.size(), 0u);

  // A folder is refused before anything is sent.
  double_->clear_requests();
  // A folder inside the work folder fails with EISDIR.
  args["filePath"] = t.app->work_dir().string() + "/sub";
  fs::create_directory(args["filePath"].get<std::string>());
  EXPECT_EQ(call(*t.app, "put_file", args).reply.error, std::strerror(EISDIR));
  EXPECT_EQ(logged_requests(), 0u);

  args["filePath"] = file.string();
  // With "hang" the double takes the request but never answers, so only a cancel can end the call.
  double_->fault("PUT /apps/:slug/videos/:id/files/*", {{{"fault", "hang"}}});
  auto pending = std::async(std::launch::async, [&] { return call(*t.app, "put_file", args).reply; });
  await_request();  // the whole body has arrived, so the file was read: registration follows
  testing::eventually([&] { return t.app->operations.contains("2-2"); });
  ASSERT_TRUE(t.app->operations.contains("2-2"));
  // The cancel's own reply is ignored; its effect shows in the pending upload.
  call(*t.app, "cancel_op", Json{{"opId", "2-2"}});
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(pending.get().error, kCancelled);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

// put_file reads the file as the request goes out: a slow receiver holds most of it on disk.
// A file that shrinks meanwhile ends the upload with its own text, and the call is registered
// from the start, so a cancel stops it mid-body.
TEST_F(Uploads, PutFileReadsAsItSendsAndCanBeStoppedMidBody) {
  TestApp t(service().settings());
  const std::string video = create_video();
  const fs::path file = t.app->work_dir() / "seg_00001.ts";
  // 24 MiB.
  constexpr std::uintmax_t kSize = 24 << 20;  // well beyond what loopback buffers take at once
  // Six minutes for the whole file at the receiver's pace: an end within the patience is the act's.
  const Json slow = Json::array({{{"pass", true}, {"readBps", 64 << 10}}});
  Json args = {{"url", file_url(video, "360p/seg_00001.ts")}, {"filePath", file.string()},
               {"headers", upload_headers()}, {"opId", "2-3"}};
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string error;
  };
  // Both cases run the same upload; each act happens while the body is still being sent.
  const Case cases[] = {
      {"the file shrinks", [&] { fs::resize_file(file, 0); }, kFileChanged},
      {"the page cancels", [&] { call(*t.app, "cancel_op", Json{{"opId", "2-3"}}); }, kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten at full size for each case, since the first case shrinks it to
    // nothing.
    std::ofstream(file, std::ios::binary) << std::string(kSize, 'S');
    double_->fault("PUT /apps/:slug/videos/:id/files/*", slow);
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return call(*t.app, "put_file", args).reply; });
    testing::eventually([&] { return t.app->operations.contains("2-3"); });
    ASSERT_TRUE(t.app->operations.contains("2-3"));
    // After 400 ms at the receiver's pace only about 25 KiB of the 24 MiB has gone out, so the act
    // lands mid-body.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c.act();
    ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_EQ(pending.get().error, c.error);
    // Far sooner than the whole file at the receiver's pace.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kPatience);
    EXPECT_EQ(t.app->operations.size(), 0u);
  }
}

TEST_F(Uploads, EveryStatusIsAReplyAndRedirectsAreNotFollowed) {
  TestApp t(service().settings());
  const std::string video = create_video();
  const std::string url = file_url(video);
  double_->clear_requests();
  // Five steps, which the five calls below meet in order.
  double_->fault("PUT /apps/:slug/videos/:id/files/*",
                 {{{"status", 403}, {"error", "forbidden"}},
                  {{"status", 302}, {"headers", {{"location", service().origin() + "/elsewhere"}}}},
                  {{"status", 204}, {"headers", {{"etag", "\"abc\""}}}},
                  {{"status", 204}, {"headers", {{"etag", "\"caf\u00e9\""}}}},
                  {{"status", 204}}});
  std::vector<std::string> seen;
  // Every status, including 403 and 302, is a reply and not an error.
  for (int i = 0; i < 5; ++i) {
    Reply reply = put_bytes_call(*t.app, Bytes{1}, bytes_headers(url));
    ASSERT_FALSE(reply.is_error()) << reply.error;
    seen.push_back(reply.json.dump());
  }
  // The 403 body is returned as text, the 302 without its location being used, and an etag holding
  // a non-ASCII character comes back null like a missing one.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"status":403,"body":"{\"error\":\"forbidden\"}","etag":null})",
                      R"({"status":302,"body":"","etag":null})",
                      R"({"status":204,"body":"","etag":"\"abc\""})",
                      R"({"status":204,"body":"","etag":null})",
                      R"({"status":204,"body":"","etag":null})",
                  }));
  // Following the redirect would have added a sixth entry to the log.
  EXPECT_EQ(logged_requests(), 5u) << "the redirect was not followed";
}

TEST_F(Uploads, ConnectionAndBodyFailuresAreWordedApart) {
  Settings settings = service().settings();
  // A 1.5 s upload limit lets the hanging case end well within the patience.
  settings.upload_timeout = std::chrono::milliseconds(1500);
  TestApp t(settings);
  const std::string video = create_video();
  const std::string url = file_url(video);
  double_->fault("PUT /apps/:slug/videos/:id/files/*",
                 {{{"fault", "refuse"}}, {{"fault", "reset-after-head"}}, {{"fault", "hang"}}});
  Reply refused = put_bytes_call(*t.app, Bytes{1}, bytes_headers(url));
  EXPECT_EQ(refused.error.rfind(kNoConnection, 0), 0u) << refused.error;
  // A name the service refuses gets a reply with a body, which breaks half-way.
  Reply broken = put_bytes_call(*t.app, Bytes{1}, bytes_headers(file_url(video, "bogus.bin")));
  ASSERT_TRUE(broken.is_error());
  // A reply that breaks after its head is reported as an error, but not as a lost connection.
  EXPECT_NE(broken.error.rfind("Sin conexión", 0), 0u) << broken.error;
  auto started = std::chrono::steady_clock::now();
  // Nothing answers this one, so only the 1.5 s upload limit ends it, and it is worded as no
  // connection.
  Reply hung = put_bytes_call(*t.app, Bytes{1}, bytes_headers(url));
  EXPECT_EQ(hung.error.rfind(kNoConnection, 0), 0u) << hung.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience) << "the upload limit applies";
}

TEST_F(Uploads, AnUploadIsSentAtMostOnce) {
  TestApp t(service().settings());
  const std::string video = create_video();
  // The first upload leaves its connection open; the second goes out on it and its reply is lost.
  ASSERT_FALSE(put_bytes_call(*t.app, Bytes{1}, bytes_headers(file_url(video))).is_error());
  double_->clear_requests();
  // With "drop-reply" the double takes the request and gives no reply.
  double_->fault("PUT /apps/:slug/videos/:id/files/*", {{{"fault", "drop-reply"}}});
  Reply lost = put_bytes_call(*t.app, Bytes(1000, 2), bytes_headers(file_url(video, "360p/index.m3u8")));
  EXPECT_EQ(lost.error.rfind(kNoConnection, 0), 0u) << lost.error;
  // Only one request was logged, so the lost upload was not sent a second time.
  EXPECT_EQ(logged_requests(), 1u);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, CancelDropsTheRequestInFlight) {
  TestApp t(service().settings());
  const std::string url = file_url(create_video());
  double_->clear_requests();
  double_->fault("PUT /apps/:slug/videos/:id/files/*", {{{"fault", "hang"}}});
  auto pending = std::async(std::launch::async, [&] { return put_bytes_call(*t.app, Bytes(1000, 1), bytes_headers(url, "3-1")); });
  // Once the request is logged it is in flight, so the cancel below hits a request in progress and
  // not one still waiting to start.
  await_request();
  EXPECT_TRUE(t.app->operations.contains("3-1"));
  auto started = std::chrono::steady_clock::now();
  call(*t.app, "cancel_op", Json{{"opId", "3-1"}});
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(pending.get().error, kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

// ---- put_part ----

TEST_F(Uploads, OriginalAddressGuard) {
  TestApp t(service().settings());
  // Only https addresses on this host, with an /originals/ path, are meant to be accepted.
  const std::string host = "mirelo-originals." + service().storage_domain();
  struct Case {
    std::string url;
    bool accepted;
  };
  // Accepted: a query, another port, a path segment before /originals/, and the host in capitals.
  // Refused: plain http, the bare storage domain, hosts that only contain it, /originals/ only in
  // the query or fragment, a dot-dot segment, /originals with nothing after it, and user info that
  // puts the real host after the @.
  const std::vector<Case> cases = {
      {"https://" + host + "/originals/u/1?sig=x", true},
      {"https://" + host + ":8443/b/originals/u/1", true},
      {"https://MIRELO-ORIGINALS.STORAGE.TEST/originals/u/1", true},
      {"http://" + host + "/originals/u/1", false},
      {"https://" + service().storage_domain() + "/originals/u/1", false},
      {"https://" + service().storage_domain() + ".evil.test/originals/u/1", false},
      {"https://evil" + service().storage_domain() + "/originals/u/1", false},
      {"https://" + host + "/u/1?p=/originals/", false},
      {"https://" + host + "/u/1#/originals/", false},
      {"https://" + host + "/originals/../u/1", false},
      {"https://" + host + "/originals", false},
      {"https://" + service().storage_domain() + "@evil.test/originals/u/1", false},
  };
  for (const auto& c : cases) {
    auto judged = original_upload_url(*t.app, c.url);
    EXPECT_EQ(judged.ok(), c.accepted) << c.url << (judged.ok() ? "" : " " + judged.error());
    // The wording is checked only for refusals that happened; a wrong acceptance is already
    // reported above.
    if (!c.accepted && !judged.ok()) {
      EXPECT_EQ(judged.error(), kOriginalAddressRefused) << c.url;
    }
  }
  // An address that cannot be parsed gets another error, and the signature in its query must not
  // appear in the text.
  auto unparsable = original_upload_url(*t.app, "not an address ?sig=SECRET");
  ASSERT_FALSE(unparsable.ok());
  EXPECT_NE(unparsable.error(), kOriginalAddressRefused);
  EXPECT_EQ(unparsable.error().find("SECRET"), std::string::npos);

  // A blank or control character never reaches the network, and is no lost connection.
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "a.mp4";
  std::ofstream(file, std::ios::binary) << std::string(10, 'x');
  // Each bad character sits in the path before the signed query, and each must be refused without
  // mention of the signature.
  for (const std::string bad : {" ", "\t", "\r\n", "\x01", "\x7f"}) {
    Json args = {{"url", "https://" + host + "/originals/u/1" + bad + "?sig=SECRET"}, {"filePath", file.string()},
                 {"offset", 0u}, {"length", 10u}, {"opId", "4-2"}};
    Reply reply = call(*t.app, "put_part", args).reply;
    ASSERT_TRUE(reply.is_error());
    EXPECT_NE(reply.error.rfind("Sin conexión", 0), 0u) << reply.error;
    EXPECT_EQ(reply.error.find("SECRET"), std::string::npos) << reply.error;
  }
  EXPECT_EQ(logged_requests(), 0u);
}

TEST_F(Uploads, PutPartChecksExtensionAndLengthBeforeAnyAccess) {
  TestApp t(service().settings());
  TempDir elsewhere;  // the original lies anywhere on the computer
  const std::string url = "https://mirelo-originals." + service().storage_domain() + "/originals/u/1?sig=x";
  struct Case {
    std::string name;
    std::uint64_t length;
    std::string error;
  };
  // No file exists: an accepted part fails only when it opens the file.
  const std::string missing = std::strerror(ENOENT);
  // Extensions match in any case: mp4, mkv, m2ts and webm pass the check and then fail on open
  // with ENOENT. mp3, ".mp4" and "mp4" are refused, and so are a length of 0 and kPartLimit plus
  // one; kPartLimit itself is accepted.
  const std::vector<Case> cases = {
      {"a.MP4", 10, missing},     {"a.Mkv", 10, missing},      {"a.m2ts", 10, missing},
      {"a.webm", kPartLimit, missing}, {"a.mp3", 10, kInvalidPart}, {".mp4", 10, kInvalidPart},
      {"mp4", 10, kInvalidPart},  {"a.mp4", 0, kInvalidPart},   {"a.mp4", kPartLimit + 1, kInvalidPart},
  };
  for (const auto& c : cases) {
    Json args = {{"url", url}, {"filePath", (elsewhere.path() / c.name).string()}, {"offset", 0u},
                 {"length", c.length}, {"opId", "4-1"}};
    EXPECT_EQ(call(*t.app, "put_part", args).reply.error, c.error) << c.name << " " << c.length;
  }
  EXPECT_EQ(logged_requests(), 0u);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, PutPartSendsExactlyTheRange) {
  TestApp t(service().settings());
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "Original.MOV";
  std::string content;
  // 3000 bytes cycling through a to z, so the SHA-1 of the bytes from 1000 to 1999 tells that
  // range apart from any other.
  for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(file, std::ios::binary) << content;
  // An original of 1000 bytes in one part, the size of the range sent below.
  const std::string video = create_video(1000);
  const std::string url = part_url(video);

  Json args = {{"url", url}, {"filePath", file.string()}, {"offset", 1000u}, {"length", 1000u}, {"opId", "6-1"}};
  Reply reply = call(*t.app, "put_part", args).reply;
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(reply.json["status"], 200);
  ASSERT_TRUE(reply.json["etag"].is_string());
  std::string etag = reply.json["etag"];
  EXPECT_EQ(etag.front(), '"') << "quotes kept as sent";
  // Completing with the returned etag makes the double assemble the original; its size and SHA-1
  // must match the range sent.
  api_post("/apps/radio-sur/videos/" + video + "/original/complete",
           {{"parts", Json::array({{{"partNumber", 1}, {"etag", etag}}})}});
  Json stored = service().control("GET", "/videos/" + video)["original"];
  EXPECT_EQ(stored["status"], "stored");
  EXPECT_EQ(stored["bytes"], 1000);
  EXPECT_EQ(stored["sha1"], digest_hex("sha1sum", content.substr(1000, 1000)));

  // With a length of 1000, offsets 3000, 2500 and 5000 all run past the 3000-byte file, so each
  // gives kOriginalChanged.
  for (std::uint64_t offset : {3000u, 2500u, 5000u}) {
    args["offset"] = offset;
    EXPECT_EQ(call(*t.app, "put_part", args).reply.error, kOriginalChanged) << offset;
  }
  // A wrong signature is a reply, not an error.
  args["offset"] = 0u;
  // An extra "0" spoils the signature; the storage's 403 comes back as a reply with status and
  // etag only.
  args["url"] = url + "0";
  reply = call(*t.app, "put_part", args).reply;
  EXPECT_EQ(reply.json.dump(), R"({"status":403,"etag":null})");
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST_F(Uploads, PutPartNeverShowsTheSignatureAndAnswersAtTheHead) {
  TestApp t(service().settings());
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "a.mp4";
  std::ofstream(file, std::ios::binary) << std::string(100, 'x');
  const std::string url = part_url(create_video(100));
  // The signature is the text after "sig=", which must never appear in an error.
  const std::string signature = url.substr(url.find("sig=") + 4);
  // Two steps: the first call's connection is refused; the second gets its reply head and then a
  // reset.
  double_->fault("PUT /originals/:upload/:part", {{{"fault", "refuse"}}, {{"fault", "reset-after-head"}}});
  Json args = {{"url", url}, {"filePath", file.string()}, {"offset", 0u}, {"length", 100u}, {"opId", "7-1"}};
  Reply refused = call(*t.app, "put_part", args).reply;
  // Storage failures have their own wording, kNoStorageConnection, and leave the signed query out
  // of the error.
  EXPECT_EQ(refused.error.rfind(kNoStorageConnection, 0), 0u) << refused.error;
  EXPECT_EQ(refused.error.find(signature), std::string::npos) << refused.error;
  // The part's answer is its reply head: a body that breaks afterwards is never read.
  Reply after_head = call(*t.app, "put_part", args).reply;
  ASSERT_FALSE(after_head.is_error()) << after_head.error;
  EXPECT_EQ(after_head.json["status"], 200);
  EXPECT_TRUE(after_head.json["etag"].is_string());
}

TEST_F(Uploads, CancelStopsAPartInFlight) {
  TestApp t(service().settings());
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "a.mkv";
  std::ofstream(file, std::ios::binary) << std::string(100, 'x');
  const std::string url = part_url(create_video(100));
  double_->clear_requests();
  // With "hang" the part stays in flight until the cancel below.
  double_->fault("PUT /originals/:upload/:part", {{{"fault", "hang"}}});
  Json args = {{"url", url}, {"filePath", file.string()}, {"offset", 0u}, {"length", 100u}, {"opId", "8-1"}};
  auto pending = std::async(std::launch::async, [&] { return call(*t.app, "put_part", args).reply; });
  await_request();
  call(*t.app, "cancel_op", Json{{"opId", "8-1"}});
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(pending.get().error, kCancelled);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

}  // namespace
}  // namespace mirelo
