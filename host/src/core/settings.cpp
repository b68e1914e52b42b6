#include "core/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef MIRELO_STORAGE_DOMAIN
// Each default can be replaced at compile time by defining the macro beforehand.
#define MIRELO_STORAGE_DOMAIN "storage.mirelo-cdn.net"
#endif
#ifndef MIRELO_MODEL_URL
#define MIRELO_MODEL_URL "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"
#endif
#ifndef MIRELO_MODEL_SHA1
#define MIRELO_MODEL_SHA1 "465707469ff3a37a2b9b8d8f89f2f99de7299dac"
#endif

namespace mirelo {

// Lets code compiled without the macro ask whether the host was built for tests.
bool is_test_build() {
#ifdef MIRELO_TEST_BUILD
  return true;
#else
  return false;
#endif
}

std::string https_origin_host(const std::string& origin) {
  const std::string scheme = "https://";
  if (origin.compare(0, scheme.size(), scheme) != 0) return "";
  const std::string rest = origin.substr(scheme.size());
  const std::size_t colon = rest.find(':');
  // With no colon, substr(0, npos) takes the whole rest as the host, so any '/', '@' or '*' then
  // fails the character check below.
  const std::string host = rest.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
  const auto all_of = [](const std::string& text, auto allowed) {
    for (char c : text)
      if (!allowed(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (host.empty() || !all_of(host, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }))
    return "";
  if (colon != std::string::npos && (port.empty() || port.size() > 5 || !all_of(port, [](unsigned char c) {
                                       return std::isdigit(c);
                                     })))
    return "";
  return host;
}

#ifdef MIRELO_TEST_BUILD
namespace {
std::string file_text(const char* path) {
  // A missing or unreadable file leaves nothing to copy, so the result is an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return value && *value ? value : nullptr;
}

void override_ms(const char* name, std::chrono::milliseconds& target) {
  // strtoll takes the leading digits, so "1500" gives 1500 ms, and text with no leading number
  // gives 0 ms.
  if (const char* v = env(name)) target = std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
}
}  // namespace
#endif

Settings load_settings() {
  Settings s;
  s.storage_domain = MIRELO_STORAGE_DOMAIN;
  s.model_url = MIRELO_MODEL_URL;
  s.model_sha1 = MIRELO_MODEL_SHA1;
#ifdef MIRELO_TEST_BUILD
  if (const char* v = env("MIRELO_TEST_API_BASE")) s.api_base = v;
  if (const char* v = env("MIRELO_TEST_WEB_DOMAIN")) s.web_domain = v;
  if (const char* v = env("MIRELO_TEST_STORAGE_DOMAIN")) s.storage_domain = v;
  if (const char* v = env("MIRELO_TEST_MODEL_URL")) s.model_url = v;
  if (const char* v = env("MIRELO_TEST_MODEL_SHA1")) s.model_sha1 = v;
  if (const char* v = env("MIRELO_TEST_CA_FILE")) s.extra_ca_pem = file_text(v);
  // Both or neither: an origin whose certificate the web view would refuse shows nothing.
  if (const char* origin = env("MIRELO_TEST_MEDIA_ORIGIN"); origin && !https_origin_host(origin).empty()) {
    // The certificate is read only for an origin that https_origin_host accepts. An unset, missing
    // or empty certificate file leaves media_cert_pem empty, and then media_origin stays unset.
    if (const char* cert = env("MIRELO_TEST_MEDIA_CERT_FILE")) s.media_cert_pem = file_text(cert);
    if (!s.media_cert_pem.empty()) s.media_origin = origin;
  }
  if (const char* v = env("MIRELO_TEST_RESOLVE")) {
    // Comma-separated entries with empty ones dropped, so "x,,y" yields two.
    std::stringstream list(v);
    for (std::string entry; std::getline(list, entry, ',');)
      if (!entry.empty()) s.resolve.push_back(entry);
  }
  override_ms("MIRELO_TEST_CONNECT_TIMEOUT_MS", s.connect_timeout);
  override_ms("MIRELO_TEST_REQUEST_TIMEOUT_MS", s.request_timeout);
  override_ms("MIRELO_TEST_UPLOAD_TIMEOUT_MS", s.upload_timeout);
  override_ms("MIRELO_TEST_PART_TIMEOUT_MS", s.part_timeout);
  if (const char* v = env("MIRELO_TEST_TOOLS_DIR")) s.tools_dir = v;
  // Only exactly "1" or "true" turns dev on; any other non-empty value turns it off.
  if (const char* v = env("MIRELO_TEST_DEV")) s.dev = std::string(v) == "1" || std::string(v) == "true";
#endif
  return s;
}

}  // namespace mirelo
