#pragma once
// A private session bus with its own unlocked Secret Service (gnome-keyring-daemon), for the
// length of a test process. It sets DBUS_SESSION_BUS_ADDRESS of this process, so it must start
// before anything talks to the session bus; the keyring lives in a throw-away folder.
#include <sys/types.h>

#include <string>

#include "support/test_app.h"

namespace mirelo::testing {

class PrivateSecretService {
 public:
  PrivateSecretService();  // throws std::runtime_error when the bus or the keyring cannot start
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  const std::string& bus_address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  int keyring_out_ = -1;
};

}  // namespace mirelo::testing
