#pragma once
// The service double (tests/double/serve.js) as a child process on loopback HTTPS, and the
// Settings that point a TestApp at it.
//
//   ServiceDouble double_;                       // starts it; stops it when destroyed
//   TestApp t(double_.settings());               // api base, CA, resolve map set
//   double_.fault("GET /apps", {{{"status", 503}}});
//   Json log = double_.requests();               // the double's request log
#include <string>
#include <vector>

#include "core/result.h"
#include "core/settings.h"
#include "support/node_child.h"

namespace mirelo::testing {

class ServiceDouble {
 public:
  // Extra arguments of serve.js, e.g. {"--part-size", "1024"}.
  explicit ServiceDouble(const std::vector<std::string>& args = {});

  int port() const { return port_; }
  const std::string& origin() const { return origin_; }          // https://mirelo.test:<port>
  const std::string& api_base() const { return api_base_; }      // <origin>/api/studio/v1
  const std::string& web_domain() const { return web_domain_; }  // mirelo.test
  const std::string& storage_domain() const { return storage_domain_; }  // storage.test
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& token() const { return token_; }            // bearer token of the seeded user
  const std::string& control_base() const { return control_base_; }  // <origin>/__double
  const Json& info() const { return child_.info(); }             // the whole start-up line

  // "host:port:127.0.0.1" for curl's resolve list.
  std::string resolve_entry(const std::string& host) const;
  // Settings for a TestApp: api base, web and storage domains, the CA, a resolve map for the
  // service host, the storage domain and the original's bucket host, plus `extra_hosts`.
  Settings settings(const std::vector<std::string>& extra_hosts = {}) const;

  // One call of the double's control API (JSON in and out). Throws on a transport failure or a
  // status of 400 and above; a 204 gives null.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const;
  // Shortcuts of the control API.
  void fault(const std::string& route, const Json& steps, const std::string& match = "") const;
  void clear_faults() const;
  Json requests() const;  // the request log, without bodies
  void clear_requests() const;

 private:
  NodeChild child_;
  int port_ = 0;
  std::string origin_, api_base_, web_domain_, storage_domain_, ca_pem_, token_, control_base_;
};

// Plain curl call with the double's CA and resolve map; for tests that must see the wire.
struct RawReply {
  long status = 0;
  std::string body;
};
RawReply https_call(const ServiceDouble& double_, const std::string& method, const std::string& url,
                    const std::string& body = "", const std::vector<std::string>& headers = {});

}  // namespace mirelo::testing
