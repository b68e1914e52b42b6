#pragma once
// The system keychain: generic secrets by service and account. On Linux the Secret Service
// (through libsecret); tests put a fake behind the same interface.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirelo {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's text, or nothing when there is no such item. Fails with the keychain's own text
  // (no keychain, a refused unlock, data that is not UTF-8 text).
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Creates the item or replaces its text.
  virtual Result<bool> write(const std::string& service, const std::string& account, const std::string& value) = 0;
  // Removes the item; answers whether there was one.
  virtual Result<bool> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service of the session bus. Lookups and stores unlock a locked collection, which
// may make the desktop ask the person; the calls block until that is answered.
std::unique_ptr<Keychain> make_secret_service_keychain();

// The keychain the commands use: the Secret Service, made on first use.
Keychain& system_keychain();

}  // namespace mirelo
