#pragma once
// The application's own two keychain items: the session item and the legacy token item.
#include <string>

#include "core/result.h"
#include "platform/keychain.h"

namespace mirelo {

struct App;

inline constexpr const char* kKeychainRefused = "Ítem del llavero no permitido";

// The item's text, or null when it does not exist.
Result<Json> keychain_read(App& app, Keychain& keychain, const std::string& account);
// Creates or replaces the item; null.
Result<Json> keychain_write(App& app, Keychain& keychain, const std::string& account, const std::string& value);
// Removes the item; a missing item counts as removed; null.
Result<Json> keychain_delete(App& app, Keychain& keychain, const std::string& account);

}  // namespace mirelo
