/*
 * Starts the raw TLS script through NodeChild, passing the reply base64-encoded as one argument,
 * and turns its start-up JSON into a port, a CA certificate and client settings that route
 * mirelo.test to loopback.
 */
#include "support/raw_tls_server.h"

#include <stdexcept>

namespace mirelo::testing {

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Encodes whole three-byte groups as four characters each; one or two trailing bytes become a
  // padded group, so 4 input bytes give 8 characters ending in "==".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(digits[(v >> shift) & 63]);
  }
  // With one byte left the third character is also '='; with two bytes left only the last one is.
  if (std::size_t left = bytes.size() - i) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(left == 2 ? digits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

RawTlsServer::RawTlsServer(const std::string& reply, bool stall)
    : child_(repo_dir() / "host/tests/support/raw_tls_server.mjs",
             stall ? std::vector<std::string>{base64(reply), "--stall"} : std::vector<std::string>{base64(reply)}) {
  port_ = child_.info().value("port", 0);
  ca_pem_ = read_file_text(child_.info().value("caFile", std::string()));
  // If this throws, the already constructed child_ is still destroyed and so stopped.
  if (port_ == 0 || ca_pem_.empty()) throw std::runtime_error("raw TLS server did not start: " + child_.info().dump());
}

std::string RawTlsServer::api_base() const {
  return "https://mirelo.test:" + std::to_string(port_) + "/api/studio/v1";
}

Settings RawTlsServer::settings() const {
  Settings s;
  s.api_base = api_base();
  s.web_domain = "mirelo.test";
  s.extra_ca_pem = ca_pem_;
  s.resolve = {"mirelo.test:" + std::to_string(port_) + ":127.0.0.1"};
  return s;
}

}  // namespace mirelo::testing
