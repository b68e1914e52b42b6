// The page's content security policy: which images it may show, in a release build and in a
// test build that points the window at the service double.
#include "shell/page_scheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_app.h"

namespace mirelo::shell {
namespace {

// The sources of one directive, or "(none)".
std::string directive(const std::string& policy, const std::string& name) {
  const std::size_t at = policy.find("; " + name + " ");
  if (at == std::string::npos) return "(none)";
  const std::size_t start = at + name.size() + 3;
  return policy.substr(start, policy.find(';', start) - start);
}

constexpr const char* kReleaseImages = "'self' blob: https://mirelo.tv https://*.mirelo.tv http://127.0.0.1:*";

TEST(PagePolicy, ImagesComeFromThePageBlobsTheServiceAndLoopbackOverHttp) {
  EXPECT_EQ(directive(content_security_policy("mirelo.tv"), "img-src"), kReleaseImages);
  EXPECT_EQ(directive(content_security_policy("mirelo.tv", "https://127.0.0.1:4321"), "img-src"),
            std::string(kReleaseImages) + " https://127.0.0.1:4321");
  // The other directives stay as they are.
  const std::string plain = content_security_policy("mirelo.tv");
  const std::string with = content_security_policy("mirelo.tv", "https://127.0.0.1:4321");
  for (const char* name : {"script-src", "style-src", "connect-src"})
    EXPECT_EQ(directive(with, name), directive(plain, name)) << name;
  EXPECT_EQ(plain.rfind("default-src 'self'; ", 0), 0u);
}

TEST(PagePolicy, TheDoublesMediaOriginCountsInATestBuildOnly) {
  testing::TempDir dir;
  const auto cert = dir.path() / "server.pem";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  setenv("MIRELO_TEST_MEDIA_ORIGIN", "https://127.0.0.1:4321", 1);
  setenv("MIRELO_TEST_MEDIA_CERT_FILE", cert.c_str(), 1);
  const std::string images = directive(page_policy(load_settings()), "img-src");
  unsetenv("MIRELO_TEST_MEDIA_ORIGIN");
  unsetenv("MIRELO_TEST_MEDIA_CERT_FILE");

  const std::string web = is_test_build() ? load_settings().web_domain : "mirelo.tv";
  const std::string release = "'self' blob: https://" + web + " https://*." + web + " http://127.0.0.1:*";
  EXPECT_EQ(images, is_test_build() ? release + " https://127.0.0.1:4321" : release);

  // Settings filled by hand are no way around a release build either.
  Settings by_hand;
  by_hand.media_origin = "https://127.0.0.1:4321";
  EXPECT_EQ(directive(page_policy(by_hand), "img-src"),
            std::string(kReleaseImages) + (is_test_build() ? " https://127.0.0.1:4321" : ""));
}

}  // namespace
}  // namespace mirelo::shell
