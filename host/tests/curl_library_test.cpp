// libcurl opened at run time: the table, and requests when it cannot be opened.
#include <gtest/gtest.h>

#include "commands/model.h"
#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/request.h"
#include "support/recording_sink.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

const CurlLibrary& missing_library() {
  static CurlLibrary library("libcurl-missing.so.0");
  return library;
}

TEST(CurlLibrary, OpensTheSystemLibrary) {
  const CurlLibrary& curl = curl_library();
  ASSERT_TRUE(curl.ok()) << curl.error();
  EXPECT_EQ(curl_library_if_opened(), &curl);
  CurlEasy easy(curl.easy_init(), {&curl});
  EXPECT_NE(easy, nullptr);
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, MissingLibraryIsATextNotACrash) {
  const CurlLibrary& curl = missing_library();
  EXPECT_FALSE(curl.ok());
  EXPECT_EQ(curl.error().rfind("no se pudo cargar libcurl: ", 0), 0u) << curl.error();
  EXPECT_NE(curl.error().find("libcurl-missing.so.0"), std::string::npos) << curl.error();
  EXPECT_EQ(curl.easy_init, nullptr);
}

TEST(CurlLibrary, LibraryWithoutCurlNamesTheMissingFunction) {
  CurlLibrary curl("libz.so.1");
  EXPECT_FALSE(curl.ok());
  EXPECT_NE(curl.error().find("curl_global_init"), std::string::npos) << curl.error();
  EXPECT_EQ(curl.global_init, nullptr);
}

// The table the commands call libcurl through: the client's, as the App makes it. Every function
// is resolved once it reports itself loaded (a slot left out would be a null call later, only
// on the path that uses it), and calls through it reach libcurl.
TEST(CurlLibrary, TheClientsTableIsWholeAndCallsLibcurl) {
  testing::TestApp t;
  const HttpClient& client = *t.app->http_client;
  ASSERT_EQ(client.unavailable(), nullptr) << *client.unavailable();
  const CurlLibrary& curl = client.curl();
  ASSERT_TRUE(curl.ok()) << curl.error();
  const std::pair<const char*, bool> slots[] = {
      {"curl_global_init", curl.global_init != nullptr},
      {"curl_easy_init", curl.easy_init != nullptr},
      {"curl_easy_cleanup", curl.easy_cleanup != nullptr},
      {"curl_easy_setopt", curl.easy_setopt != nullptr},
      {"curl_easy_getinfo", curl.easy_getinfo != nullptr},
      {"curl_easy_strerror", curl.easy_strerror != nullptr},
      {"curl_multi_init", curl.multi_init != nullptr},
      {"curl_multi_cleanup", curl.multi_cleanup != nullptr},
      {"curl_multi_setopt", curl.multi_setopt != nullptr},
      {"curl_multi_add_handle", curl.multi_add_handle != nullptr},
      {"curl_multi_remove_handle", curl.multi_remove_handle != nullptr},
      {"curl_multi_perform", curl.multi_perform != nullptr},
      {"curl_multi_poll", curl.multi_poll != nullptr},
      {"curl_multi_info_read", curl.multi_info_read != nullptr},
      {"curl_multi_strerror", curl.multi_strerror != nullptr},
      {"curl_share_init", curl.share_init != nullptr},
      {"curl_share_cleanup", curl.share_cleanup != nullptr},
      {"curl_share_setopt", curl.share_setopt != nullptr},
      {"curl_share_strerror", curl.share_strerror != nullptr},
      {"curl_slist_append", curl.slist_append != nullptr},
      {"curl_slist_free_all", curl.slist_free_all != nullptr},
      {"curl_url", curl.url != nullptr},
      {"curl_url_cleanup", curl.url_cleanup != nullptr},
      {"curl_url_set", curl.url_set != nullptr},
      {"curl_url_get", curl.url_get != nullptr},
      {"curl_url_strerror", curl.url_strerror != nullptr},
      {"curl_free", curl.free != nullptr},
  };
  for (const auto& [name, resolved] : slots) EXPECT_TRUE(resolved) << name << " is not in the table";
  for (const auto& [name, resolved] : slots)
    if (!resolved) return;  // a call below would crash

  CurlUrl url(curl.url(), {&curl});
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "https://mirelo.tv/a/../b?c", 0), CURLUE_OK);
  char* raw = nullptr;
  ASSERT_EQ(curl.url_get(url.get(), CURLUPART_PATH, &raw, 0), CURLUE_OK);
  CurlText path(raw, {&curl});
  EXPECT_STREQ(path.get(), "/b");
  EXPECT_STREQ(curl.url_strerror(CURLUE_BAD_HANDLE), "An invalid CURLU pointer was passed as argument");
  CurlEasy easy = client.new_request("https://mirelo.tv/");
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  long status = -1;
  EXPECT_EQ(curl.easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 0);
}

TEST(CurlLibrary, RequestWithoutLibcurlFailsWithItsText) {
  testing::TestApp t;
  auto client = HttpClient::create(t.app->settings, ProxyEnvironment{}, &missing_library);
  ASSERT_TRUE(client.ok()) << client.error();
  t.app->http_client = std::move(*client);
  ASSERT_NE(t.app->http_client->unavailable(), nullptr);
  EXPECT_EQ(t.app->http_client->new_request("https://mirelo.tv/"), nullptr);
  EXPECT_EQ(t.app->http_client->take_multi(), nullptr);

  auto request = service_request(*t.app, "GET", t.app->api_base + "/me", {});
  ASSERT_TRUE(request.ok()) << request.error();
  RequestOutcome out = send_request(*t.app, *request);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error->kind, RequestFailure::NoHead);
  EXPECT_EQ(service_error_text(*out.error), std::string(kNoConnection) + missing_library().error());
}

// Each command that reaches the network says why when libcurl cannot be loaded, with the same
// text as the loader gave: the model download's own client opens libcurl as the App's does.
TEST(CurlLibrary, EachCommandWithoutLibcurlGivesTheLoadersText) {
  testing::TestApp t;
  auto client = HttpClient::create(t.app->settings, ProxyEnvironment{}, &missing_library);
  ASSERT_TRUE(client.ok()) << client.error();
  t.app->http_client = std::move(*client);
  const std::string why = missing_library().error();
  testing::TempDir videos;
  const std::string video = (videos.path() / "a.mp4").string();
  testing::write_file(videos.path() / "a.mp4", std::string(10, 'x'));
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"http", {{"method", "GET"}, {"url", t.app->api_base + "/me"}, {"headers", Json::object()}},
       kNoConnection + why},
      {"download_model", {{"onProgress", "__CHANNEL__:3"}, {"opId", "7-1"}}, why},
      {"put_part",
       {{"url", "https://mirelo-originals." + t.app->settings.storage_domain + "/originals/u/1?sig=S"},
        {"filePath", video}, {"offset", 0u}, {"length", 10u}, {"opId", "7-2"}},
       why},
  };
  for (const auto& c : cases) {
    auto result = testing::call(*t.app, c.command, c.args, {}, std::make_shared<testing::RecordingSink>());
    ASSERT_TRUE(result.reply.is_error()) << c.command;
    EXPECT_EQ(result.reply.error, c.error) << c.command;
  }
  EXPECT_FALSE(std::filesystem::exists(speech_model_partial_path(*t.app)));
}

}  // namespace
}  // namespace mirelo
