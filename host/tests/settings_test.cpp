// The overrides a test build reads from the environment, and that a release build never reads:
// here the origin of the double's posters and the one certificate trusted for it.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_app.h"

namespace mirelo {
namespace {

TEST(Settings, HttpsOriginHostTakesOnlyABareHttpsOrigin) {
  const struct {
    const char* origin;
    const char* host;
  } cases[] = {
      {"https://127.0.0.1:4321", "127.0.0.1"},
      {"https://127.0.0.1", "127.0.0.1"},
      {"https://media.mirelo.test:443", "media.mirelo.test"},
      {"http://127.0.0.1:4321", ""},
      {"https://127.0.0.1:4321/", ""},
      {"https://127.0.0.1:4321/media", ""},
      {"https://127.0.0.1:", ""},
      {"https://127.0.0.1:123456", ""},
      {"https://127.0.0.1:80x", ""},
      {"https://*.mirelo.test", ""},
      {"https://user@127.0.0.1", ""},
      {"https://127.0.0.1:4321; script-src *", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(https_origin_host(c.origin), c.host) << c.origin;
}

class MediaSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = home_.path() / "server.pem";
    std::ofstream(cert_) << kPem;
  }
  void TearDown() override {
    unsetenv("MIRELO_TEST_MEDIA_ORIGIN");
    unsetenv("MIRELO_TEST_MEDIA_CERT_FILE");
  }
  static void set(const char* name, const std::string& value) {
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }

  static constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  testing::TempDir home_;
  std::filesystem::path cert_;
};

TEST_F(MediaSettings, TheOriginAndItsCertificateAreReadTogetherInATestBuildOnly) {
  const std::string good = "https://127.0.0.1:4321";
  const std::string missing = (home_.path() / "none.pem").string();
  const struct {
    std::string origin, cert_file;
    bool taken;  // in a test build
  } cases[] = {
      {good, cert_.string(), true},
      {good, "", false},       // no certificate: the web view would refuse the origin
      {good, missing, false},  // nor one that cannot be read
      {"", cert_.string(), false},
      {"http://127.0.0.1:4321", cert_.string(), false},
      {"https://127.0.0.1:4321 https://evil.example", cert_.string(), false},
  };
  for (const auto& c : cases) {
    set("MIRELO_TEST_MEDIA_ORIGIN", c.origin);
    set("MIRELO_TEST_MEDIA_CERT_FILE", c.cert_file);
    const Settings s = load_settings();
    const bool taken = c.taken && is_test_build();
    EXPECT_EQ(s.media_origin, taken ? c.origin : "") << c.origin << " " << c.cert_file;
    EXPECT_EQ(s.media_cert_pem, taken ? kPem : "") << c.origin << " " << c.cert_file;
  }
}

}  // namespace
}  // namespace mirelo
