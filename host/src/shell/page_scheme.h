#pragma once
// The page's own scheme: its files from the table compiled into the executable, and the
// helpers that answer a scheme request.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace mirelo::shell {

inline constexpr const char* kScheme = "mirelo";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageOrigin = "mirelo://app";
inline constexpr const char* kPageUrl = "mirelo://app/index.html";
// Path prefix of the invoke bridge, on the page's own origin.
inline constexpr const char* kBridgePath = "/__ipc/";

// Content type by the key's extension.
const char* content_type_of(std::string_view key);

// The page's content security policy: its own files, images also from blob addresses, the
// service's web domain and its subdomains and loopback over http; connections only to the
// bridge and the page's own origin (its licence text); plus the script hashes. A test build may
// add one image origin (`media_origin`, the service double's); empty adds nothing.
std::string content_security_policy(const std::string& web_domain, const std::string& media_origin = "");

// The policy the window serves: the media origin counts in a test build only.
std::string page_policy(const Settings& settings);

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a scheme request with `body` (taken over), the status and every header, Content-Type
// included: headers set any other way are invisible to fetch().
void respond(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
             const Headers& headers);

// A decompressed page file; the fallback "/index.html" for a key not in the table.
struct ServedFile {
  std::string key;
  GBytes* data = nullptr;  // owned by the cache
};

class PageFiles {
 public:
  PageFiles() = default;
  ~PageFiles();
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;

  ServedFile get(const std::string& key);

 private:
  std::map<std::string, GBytes*> cache_;
};

}  // namespace mirelo::shell
