#pragma once
// A loopback TLS server that answers every request with fixed raw bytes (see
// raw_tls_server.mjs), for replies the service double cannot make. Its certificate covers
// mirelo.test; settings() points a TestApp's API base at it.
#include <string>

#include "core/settings.h"
#include "support/node_child.h"

namespace mirelo::testing {

class RawTlsServer {
 public:
  // `reply` is sent as is after each request head; with `stall` the connection then stays open.
  explicit RawTlsServer(const std::string& reply, bool stall = false);

  int port() const { return port_; }
  // https://mirelo.test:<port>/api/studio/v1
  std::string api_base() const;
  Settings settings() const;

 private:
  NodeChild child_;
  int port_ = 0;
  std::string ca_pem_;
};

std::string base64(const std::string& bytes);

}  // namespace mirelo::testing
