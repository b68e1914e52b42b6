// The http command and the request plumbing, against the service double over loopback HTTPS
// (and a raw TLS server for replies that no proper server sends).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "commands/service.h"
#include "core/app.h"
#include "net/request.h"
#include "support/raw_tls_server.h"
#include "support/service_double.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::RawTlsServer;
using testing::ServiceDouble;
using testing::TestApp;

// One double for the whole file: starting it makes a CA with openssl, which takes a while.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      double_ = new ServiceDouble();
    } catch (const std::exception& error) {
      start_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete double_;
    double_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(double_, nullptr) << start_error_;
    double_->clear_faults();
    double_->clear_requests();
    app_ = std::make_unique<TestApp>(double_->settings());
  }

  static Reply call_http(App& app, const std::string& method, const std::string& url, Json headers = Json::object(),
                         Json body = nullptr) {
    Json args = {{"method", method}, {"url", url}, {"headers", std::move(headers)}, {"body", std::move(body)}};
    auto result = testing::call(app, "http", args);
    EXPECT_TRUE(result.routed);
    return result.reply;
  }
  Json auth() const { return {{"authorization", "Bearer " + double_->token()}}; }
  std::string base() const { return double_->api_base(); }

  static ServiceDouble* double_;
  static std::string start_error_;
  std::unique_ptr<TestApp> app_;
};
ServiceDouble* HttpTest::double_ = nullptr;
std::string HttpTest::start_error_;

TEST_F(HttpTest, GuardAcceptsOnlyPathsBelowTheApiBase) {
  const std::string plain = "http://" + base().substr(std::string("https://").size());
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {base() + "/apps", true},
      {base() + "/apps?next=/../x", true},  // a query is not a path
      {base() + "/apps/..x", true},
      {base(), false},
      {base() + "2/apps", false},
      {plain + "/apps", false},
      {base() + "/../../x", false},
      {base() + "/apps/../../../x", false},
      {base() + "/./apps", false},
      {base() + "/apps/.", false},
      {base() + "/%2e%2e/x", false},
      {base() + "/%2E%2e/x", false},
      {base() + "/.%2E/x", false},
      {base() + "/%2e/apps", false},
      {base() + "/apps\\..\\x", false},
      {base() + "/apps/%5c..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Reply reply = call_http(*app_->app, "GET", c.url, auth());
    if (c.allowed) {
      EXPECT_FALSE(reply.is_error()) << reply.error;
    } else {
      ASSERT_TRUE(reply.is_error());
      EXPECT_EQ(reply.error, "Dirección no permitida");
    }
  }
  EXPECT_EQ(double_->requests().size(), 3u);  // only the allowed ones went out
}

TEST_F(HttpTest, MethodIsCheckedAfterTheAddressAndSentAsGiven) {
  EXPECT_EQ(call_http(*app_->app, "GE T", base() + "/apps").error, "invalid HTTP method");
  EXPECT_EQ(call_http(*app_->app, "", base() + "/apps").error, "invalid HTTP method");
  EXPECT_EQ(call_http(*app_->app, "GE T", base()).error, "Dirección no permitida");
  std::string nul_url = base() + "/apps";
  nul_url.push_back('\0');
  nul_url += "x";
  EXPECT_EQ(call_http(*app_->app, "GET", nul_url).error, kNulText);

  // A token that is no standard name (the server's parser knows this one, so it logs it).
  Reply reply = call_http(*app_->app, "PURGE", base() + "/apps", auth());
  ASSERT_FALSE(reply.is_error()) << reply.error;
  Json log = double_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "PURGE");
}

// A blank or a control character in the url is the caller's mistake: refused before sending,
// with a text the page does not take for a lost connection.
TEST_F(HttpTest, UrlsWithBlanksOrControlCharactersAreRefusedBeforeSending) {
  for (const std::string tail : {"/apps ", "/ap ps", "/apps?q=a b", "/apps\t", "/apps\r\nx-a: 1", "/apps\n",
                                 "/apps\x01", "/apps\x1f", "/apps\x7f", "/apps#a b"}) {
    SCOPED_TRACE(tail);
    Reply reply = call_http(*app_->app, "POST", base() + tail, auth(), "{}");
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error, "Dirección no válida");
  }
  // Outside the API the address test answers first.
  EXPECT_EQ(call_http(*app_->app, "GET", "https://evil.test/ x").error, "Dirección no permitida");
  EXPECT_EQ(double_->requests().size(), 0u);
}

TEST_F(HttpTest, HeadersGoOutExactlyAsGiven) {
  Json headers = {{"authorization", "Bearer " + double_->token()},
                  {"X-Trace", "  a b\tc"},
                  {"x-empty", ""},
                  {"content-type", "application/json"}};
  const std::string body = "{\"name\":\"ñandú\"}";
  Reply reply = call_http(*app_->app, "POST", base() + "/apps/radio-sur/nothing", headers, body);
  ASSERT_FALSE(reply.is_error()) << reply.error;
  Reply bare = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_FALSE(bare.is_error()) << bare.error;

  Json log = double_->requests();
  ASSERT_EQ(log.size(), 2u);
  Json sent = log[0]["headers"];
  // The client's own connection headers, and nothing of its own beyond them.
  EXPECT_EQ(sent.size(), 7u) << sent.dump();
  EXPECT_EQ(sent["host"], double_->web_domain() + ":" + std::to_string(double_->port()));
  EXPECT_EQ(sent["user-agent"], "MireloStudio/1.1.0");
  EXPECT_EQ(sent["content-length"], std::to_string(body.size()));
  EXPECT_EQ(sent["authorization"], headers["authorization"]);
  EXPECT_EQ(sent["x-trace"], "a b\tc");  // the server trims the leading blanks it receives
  EXPECT_EQ(sent["x-empty"], "");
  EXPECT_EQ(sent["content-type"], "application/json");
  EXPECT_EQ(log[0]["bodyBytes"], body.size());

  Json plain = log[1]["headers"];
  EXPECT_EQ(plain.size(), 3u) << plain.dump();  // host, user-agent, authorization
  EXPECT_FALSE(plain.contains("accept"));
  EXPECT_FALSE(plain.contains("content-length"));
}

TEST_F(HttpTest, MalformedHeadersAreRefusedBeforeSending) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x-a", "one\r\nx-injected: 1"},
      {"x-a", "one\ntwo"},
      {"x-a", "one\rtwo"},
      {"x-a", std::string("one\0two", 7)},
      {"x a", "v"},
      {"x-a:", "v"},
      {"", "v"},
      {"x-\xC3\xB1", "v"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name + "=" + value);
    Reply reply = call_http(*app_->app, "GET", base() + "/apps", Json{{name, value}});
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error.rfind("Encabezado HTTP no válido", 0), 0u) << reply.error;
  }
  EXPECT_EQ(double_->requests().size(), 0u);
}

// The client frames the message itself: a page header that sets the length, the encoding or the
// connection could end the request early and smuggle a second one onto the same connection.
TEST_F(HttpTest, FramingHeadersAreRefusedBeforeSending) {
  for (const std::string name : {"Content-Length", "content-length", "Transfer-Encoding", "transfer-encoding",
                                 "Connection", "Host", "HOST", "Upgrade", "TE", "te", "Trailer", "Keep-Alive",
                                 "Proxy-Authorization", "proxy-connection", "Proxy-Anything"}) {
    SCOPED_TRACE(name);
    Json headers = auth();
    headers[name] = name == "Content-Length" || name == "content-length" ? "5" : "x";
    Reply reply = call_http(*app_->app, "POST", base() + "/apps", headers, "hola!");
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error, "Encabezado HTTP no válido: " + name);
  }
  // The smuggling case: an empty length, and a second request as the body.
  const std::string smuggled = "GET /api/studio/v1/me HTTP/1.1\r\nHost: " + double_->web_domain() +
                               "\r\nAuthorization: Bearer " + double_->token() + "\r\n\r\n";
  Json headers = auth();
  headers["content-length"] = "0";
  Reply reply = call_http(*app_->app, "POST", base() + "/apps", headers, smuggled);
  EXPECT_EQ(reply.error, "Encabezado HTTP no válido: content-length");
  EXPECT_EQ(double_->requests().size(), 0u) << double_->requests().dump();

  // Names that merely look alike still go out.
  Json alike = auth();
  alike["x-content-length"] = "0";
  alike["proxyish"] = "1";
  alike["tee"] = "1";
  Reply sent = call_http(*app_->app, "GET", base() + "/apps", alike);
  ASSERT_FALSE(sent.is_error()) << sent.error;
  Json log = double_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["x-content-length"], "0");
}

TEST_F(HttpTest, EveryStatusIsAReplyAndRedirectsAreNotFollowed) {
  double_->fault("GET /apps", Json::array({{{"status", 302}, {"headers", {{"location", base() + "/me"}}}}}));
  Reply moved = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_FALSE(moved.is_error()) << moved.error;
  EXPECT_EQ(moved.json["status"], 302);
  EXPECT_EQ(double_->requests().size(), 1u);

  double_->fault("GET /apps", Json::array({{{"status", 404}, {"body", ""}}}));
  Reply missing = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_FALSE(missing.is_error()) << missing.error;
  EXPECT_EQ(missing.json.dump(), R"({"status":404,"body":"","etag":null})");

  double_->fault("GET /apps",
                 Json::array({{{"status", 200}, {"body", "hola"}, {"headers", {{"etag", "W/\"v1\""}}}}}));
  Reply tagged = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_FALSE(tagged.is_error()) << tagged.error;
  EXPECT_EQ(tagged.json.dump(), R"({"status":200,"body":"hola","etag":"W/\"v1\""})");
}

// The page keeps several calls and uploads in flight at once, each on its own worker thread,
// all on the one shared client.
TEST_F(HttpTest, ManyCallsAtOnceFromManyThreadsAllComeBack) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 40;
  std::atomic<int> ok{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto request = service_request(*app_->app, "GET", base() + "/apps", {{"authorization", "Bearer " + double_->token()}});
        RequestOutcome out = send_request(*app_->app, *request);
        if (out.ok() && out.response.status == 200) {
          ++ok;
        } else if (failures[t].empty()) {
          failures[t] = out.ok() ? std::to_string(out.response.status) : out.error->text;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(ok.load(), kThreads * kCallsEach);
}

TEST_F(HttpTest, NoReplyHeadIsALostConnection) {
  // Nothing listens on a port that was just bound and closed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  Settings s = double_->settings();
  s.api_base = "https://mirelo.test:" + port + "/api/studio/v1";
  s.resolve = {"mirelo.test:" + port + ":127.0.0.1"};
  TestApp closed(s);
  Reply refused = call_http(*closed.app, "GET", s.api_base + "/apps");
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error.rfind("Sin conexión con Mirelo: ", 0), 0u) << refused.error;
  EXPECT_GT(refused.error.size(), std::string("Sin conexión con Mirelo: ").size());

  // A server that never answers: the time limit elapses before the head.
  Settings quick = double_->settings();
  quick.request_timeout = std::chrono::milliseconds(800);
  TestApp hurried(quick);
  double_->fault("GET /apps", Json::array({{{"fault", "hang"}}}));
  Reply hung = call_http(*hurried.app, "GET", base() + "/apps", auth());
  ASSERT_TRUE(hung.is_error());
  EXPECT_EQ(hung.error.rfind("Sin conexión con Mirelo: ", 0), 0u) << hung.error;

  double_->fault("GET /apps", Json::array({{{"fault", "reset"}}}));
  Reply reset = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_TRUE(reset.is_error());
  EXPECT_EQ(reset.error.rfind("Sin conexión con Mirelo: ", 0), 0u) << reset.error;
}

TEST_F(HttpTest, ABodyThatBreaksOffIsTheClientTextAlone) {
  double_->fault("GET /apps", Json::array({{{"fault", "reset-after-head"}}}));
  Reply broken = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_TRUE(broken.is_error());
  EXPECT_FALSE(broken.error.empty());
  EXPECT_EQ(broken.error.find("Sin conexión"), std::string::npos) << broken.error;
}

// libcurl on its own sends a request again when a reused connection breaks before any reply
// byte; for a request with a body the service may already have acted on it, so the host sends it
// at most once and leaves any retry to the page.
TEST_F(HttpTest, ARequestWithABodyIsSentAtMostOnce) {
  const std::string templates = base() + "/apps/radio-sur/templates";
  Json headers = auth();
  headers["content-type"] = "application/json";
  struct Case {
    std::string fault;
    std::string method;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"drop-reply", "POST", R"({"name":"Uno","fields":{}})"},  // acted on, then the reply is lost
      {"reset", "POST", R"({"name":"Dos","fields":{}})"},       // never acted on: still not resent
      {"drop-reply", "POST", ""},                                 // an empty body is a body too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault + " " + c.body);
    // A first call leaves a connection open, so the next one goes out on it.
    ASSERT_FALSE(call_http(*app_->app, "GET", templates, auth()).is_error());
    double_->clear_requests();
    double_->fault("POST /apps/:slug/templates", Json::array({{{"fault", c.fault}}}));
    Reply reply = call_http(*app_->app, c.method, templates, headers, c.body);
    ASSERT_TRUE(reply.is_error()) << reply.json.dump();
    EXPECT_EQ(reply.error.rfind("Sin conexión con Mirelo: ", 0), 0u) << reply.error;
    Json log = double_->requests();
    EXPECT_EQ(log.size(), 1u) << log.dump();
  }
  // Without a body libcurl's own retry stays: a GET is repeatable.
  ASSERT_FALSE(call_http(*app_->app, "GET", templates, auth()).is_error());
  double_->clear_requests();
  double_->fault("GET /apps/:slug/templates", Json::array({{{"fault", "reset"}}}));
  Reply again = call_http(*app_->app, "GET", templates, auth());
  ASSERT_FALSE(again.is_error()) << again.error;
  EXPECT_EQ(double_->requests().size(), 2u);
}

// Servers close kept-alive connections after a few seconds of idling. A request with a body,
// never sent twice, does not risk one that idled too long: it takes a new connection instead.
TEST_F(HttpTest, ARequestWithABodyTakesNoLongIdleConnection) {
  const std::string templates = base() + "/apps/radio-sur/templates";
  Json headers = auth();
  headers["content-type"] = "application/json";
  auto connection_of_last = [] {
    Json log = double_->requests();
    return log.empty() ? Json() : log.back()["connection"];
  };
  ASSERT_FALSE(call_http(*app_->app, "GET", templates, auth()).is_error());
  const Json first = connection_of_last();
  ASSERT_TRUE(first.is_number_integer()) << first.dump();
  // Idle for a moment only: the connection is reused.
  ASSERT_FALSE(call_http(*app_->app, "POST", templates, headers, R"({"name":"Pronto","fields":{}})").is_error());
  EXPECT_EQ(connection_of_last(), first);
  std::this_thread::sleep_for(std::chrono::seconds(kBodyReuseIdleSeconds + 1) + std::chrono::milliseconds(400));
  ASSERT_FALSE(call_http(*app_->app, "POST", templates, headers, R"({"name":"Tarde","fields":{}})").is_error());
  const Json later = connection_of_last();
  ASSERT_TRUE(later.is_number_integer()) << later.dump();
  EXPECT_NE(later, first);
}

// Service replies are small JSON: a body past 16 MiB is refused as soon as that is known, so
// neither a huge nor an endless reply fills memory or waits for the time-out.
TEST_F(HttpTest, ReplyBodiesAreCappedAt16MiB) {
  const std::string big(kServiceBodyLimit, 'a');
  double_->fault("GET /apps", Json::array({{{"status", 200}, {"body", big}}, {{"status", 200}, {"body", big + "a"}}}));
  Reply whole = call_http(*app_->app, "GET", base() + "/apps", auth());
  ASSERT_FALSE(whole.is_error()) << whole.error;
  EXPECT_EQ(whole.json["body"].get<std::string>().size(), kServiceBodyLimit);
  Reply stated = call_http(*app_->app, "GET", base() + "/apps", auth());
  EXPECT_EQ(stated.error, "Respuesta del servicio demasiado grande (más de 16 MiB)");

  // With a time-out far beyond the patience, an end within it is the cap's.
  Settings patient = double_->settings();
  patient.request_timeout = 5 * testing::kPatience;
  TestApp waiting(patient);
  double_->fault("GET /apps", Json::array({{{"fault", "endless-body"}}}));
  auto started = std::chrono::steady_clock::now();
  Reply endless = call_http(*waiting.app, "GET", base() + "/apps", auth());
  EXPECT_EQ(endless.error, "Respuesta del servicio demasiado grande (más de 16 MiB)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience) << "not the time-out";
  EXPECT_EQ(double_->requests().size(), 3u);
}

// Replies that only a raw server sends.
TEST(HttpRawTest, StalledBodyFailsWithTheClientTextAlone) {
  RawTlsServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", /*stall=*/true);
  Settings s = server.settings();
  s.request_timeout = std::chrono::milliseconds(1000);
  TestApp t(s);
  auto started = std::chrono::steady_clock::now();
  auto result = testing::call(*t.app, "http", Json{{"method", "GET"}, {"url", server.api_base() + "/apps"}, {"headers", Json::object()}});
  ASSERT_TRUE(result.reply.is_error());
  EXPECT_FALSE(result.reply.error.empty());
  EXPECT_EQ(result.reply.error.find("Sin conexión"), std::string::npos) << result.reply.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience);
}

TEST(HttpRawTest, BadEtagBytesAndInvalidUtf8AreNotErrors) {
  struct Case {
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nETag: \"a\xE9\"\r\nContent-Length: 2\r\n\r\nok", R"({"status":200,"body":"ok","etag":null})"},
      {"HTTP/1.1 201 Created\r\nETag: \"a\x7F\"\r\nContent-Length: 0\r\n\r\n", R"({"status":201,"body":"","etag":null})"},
      {"HTTP/1.1 200 OK\r\nEtag:  \"x\ty\"  \r\nETag: \"second\"\r\nContent-Length: 0\r\n\r\n",
       "{\"status\":200,\"body\":\"\",\"etag\":\"\\\"x\\ty\\\"\"}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab\xFF\xC3(z",
       "{\"status\":200,\"body\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD(z\",\"etag\":null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    RawTlsServer server(c.reply);
    TestApp t(server.settings());
    auto result = testing::call(*t.app, "http", Json{{"method", "GET"}, {"url", server.api_base() + "/x"}, {"headers", Json::object()}});
    ASSERT_FALSE(result.reply.is_error()) << result.reply.error;
    EXPECT_EQ(result.reply.json.dump(), c.expected);
  }
}

// The plumbing the uploads share: a body read piece by piece, progress, and cancel.
TEST_F(HttpTest, StreamBodyIsSentWithItsLengthAndProgress) {
  std::string data(1'500'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  auto request = service_request(*app_->app, "PUT", base() + "/apps/radio-sur/nothing", {});
  ASSERT_TRUE(request.ok()) << request.error();
  int calls = 0;
  request->body = StreamBody{data.size(), [&](std::uint64_t offset, char* buffer, std::size_t size) -> Result<std::size_t> {
                               ++calls;
                               std::size_t n = std::min<std::size_t>(size, data.size() - offset);
                               std::copy_n(data.data() + offset, n, buffer);
                               return n;
                             }};
  std::uint64_t sent = 0;
  request->on_progress = [&](const TransferProgress& p) { sent = std::max(sent, p.sent); };
  RequestOutcome out = send_request(*app_->app, *request);
  ASSERT_TRUE(out.ok()) << out.error->text;
  EXPECT_GT(calls, 1);
  EXPECT_EQ(sent, data.size());
  Json log = double_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["bodyBytes"], data.size());
  EXPECT_EQ(log[0]["headers"]["content-length"], std::to_string(data.size()));
  EXPECT_FALSE(log[0]["headers"].contains("expect"));

  // A reader that fails ends the request with its own text.
  request->body = StreamBody{data.size(), [](std::uint64_t, char*, std::size_t) -> Result<std::size_t> {
                               return fail("disco ilegible");
                             }};
  RequestOutcome broken = send_request(*app_->app, *request);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error->kind, RequestFailure::Source);
  EXPECT_EQ(broken.error->text, "disco ilegible");
}

TEST_F(HttpTest, CancelDropsTheRequestInFlight) {
  // With a time-out far beyond the patience, an end within it is the cancel's.
  Settings patient = double_->settings();
  patient.request_timeout = 5 * testing::kPatience;
  app_ = std::make_unique<TestApp>(patient);
  double_->fault("GET /apps", Json::array({{{"fault", "hang"}}}));
  auto [sender, receiver] = make_cancel_signal();
  auto request = service_request(*app_->app, "GET", base() + "/apps", {});
  ASSERT_TRUE(request.ok());
  request->cancel = &receiver;
  RequestOutcome out;
  std::thread sending([&] { out = send_request(*app_->app, *request); });
  // Wait until the request has reached the server, then cancel.
  ASSERT_TRUE(testing::eventually([&] { return !double_->requests().empty(); }));
  auto cancelled_at = std::chrono::steady_clock::now();
  sender.send();
  sending.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, testing::kPatience);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error->kind, RequestFailure::Cancelled);
  EXPECT_EQ(out.error->text, "Cancelado");
}

TEST_F(HttpTest, AClosedCancelSignalOnlyStopsBeingWatched) {
  auto [sender, receiver] = make_cancel_signal();
  { CancelSender dropped = std::move(sender); }  // closed without a value
  auto request = service_request(*app_->app, "GET", base() + "/apps", {{"authorization", "Bearer " + double_->token()}});
  ASSERT_TRUE(request.ok());
  request->cancel = &receiver;
  RequestOutcome out = send_request(*app_->app, *request);
  ASSERT_TRUE(out.ok()) << out.error->text;
  EXPECT_EQ(out.response.status, 200);
}

}  // namespace
}  // namespace mirelo
