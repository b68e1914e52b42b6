#pragma once
// Facts compiled into the host. Only a test build may override them, from the environment.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelo {

inline constexpr const char* kProductName = "Mirelo Studio";
inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kBundleId = "tv.mirelo.studio";
inline constexpr const char* kUserAgent = "MireloStudio/1.1.0";
inline constexpr const char* kServiceDomain = "mirelo.tv";

struct Settings {
  std::string api_base = "https://mirelo.tv/api/studio/v1";
  std::string web_domain = kServiceDomain;     // links and images allowed from here
  std::string storage_domain;                  // object storage for the original's parts
  std::string model_url;                       // speech model download
  std::string model_sha1;
  std::string extra_ca_pem;                    // test builds only: the double's throw-away CA
  std::vector<std::string> resolve;            // test builds only: "host:port:address" entries
  // Test builds only: the origin ("https://host[:port]") the page may also show images from, and
  // the one certificate (PEM) the web view accepts for that host, the double's own.
  std::string media_origin;
  std::string media_cert_pem;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{120'000};  // http
  std::chrono::milliseconds upload_timeout{900'000};   // put_file, put_bytes
  std::chrono::milliseconds part_timeout{900'000};     // put_part
  bool dev = false;
  std::filesystem::path tools_dir;             // ffmpeg, ffprobe, whisper-cli; empty = next to the executable
};

// The release values, plus the overrides of a test build.
Settings load_settings();

// The host of an origin "https://<host>[:<port>]" (letters, digits, dots and dashes; no path,
// user or wildcard), or "" for anything else.
std::string https_origin_host(const std::string& origin);

// True in a build made with MIRELO_TEST_BUILD.
bool is_test_build();

}  // namespace mirelo
