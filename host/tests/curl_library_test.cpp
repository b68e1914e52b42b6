// libcurl opened at run time: the table, and requests when it cannot be opened.
#include <gtest/gtest.h>

#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/request.h"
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
  CurlEasy easy(curl.easy_init());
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

// The forwarding names used by the commands reach the same library.
TEST(CurlLibrary, LibcurlNamesGoThroughTheTable) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, "https://mirelo.tv/a/../b?c", 0), CURLUE_OK);
  char* path = nullptr;
  ASSERT_EQ(curl_url_get(url.get(), CURLUPART_PATH, &path, 0), CURLUE_OK);
  EXPECT_STREQ(path, "/b");
  curl_free(path);
  CurlEasy easy(curl_easy_init());
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, "https://mirelo.tv/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  long status = -1;
  EXPECT_EQ(curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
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

}  // namespace
}  // namespace mirelo
