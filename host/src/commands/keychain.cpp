/*
 * Lets the page read, write and delete keychain items, but only the two accounts tied to the
 * configured API base. Each command first checks the account with entry_refused, then calls the
 * Keychain under kBundleId and passes any Keychain error back as a failure. The run_ wrappers take
 * the account, and the value for a write, from the call's arguments and use system_keychain().
 */
#include "commands/keychain.h"

#include "commands/commands.h"
#include "core/app.h"
#include "core/settings.h"

namespace mirelo {

namespace {
// Only the session item ("session|" + API base) and the legacy item (the API base) are reachable.
std::optional<std::string> entry_refused(const App& app, const std::string& account) {
  if (account == app.api_base || account == "session|" + app.api_base) return std::nullopt;
  return std::string(kKeychainRefused);
}
}  // namespace

Result<Json> keychain_read(App& app, Keychain& keychain, const std::string& account) {
  if (auto refused = entry_refused(app, account)) return fail(*refused);
  auto value = keychain.read(kBundleId, account);
  if (!value) return fail(value.error());
  // The read gives an optional inside a Result: an item that exists becomes a JSON string, and a
  // missing item becomes null rather than a failure.
  return *value ? Json(**value) : Json(nullptr);
}

Result<Json> keychain_write(App& app, Keychain& keychain, const std::string& account, const std::string& value) {
  if (auto refused = entry_refused(app, account)) return fail(*refused);
  auto stored = keychain.write(kBundleId, account, value);
  if (!stored) return fail(stored.error());
  return Json(nullptr);
}

Result<Json> keychain_delete(App& app, Keychain& keychain, const std::string& account) {
  if (auto refused = entry_refused(app, account)) return fail(*refused);
  auto removed = keychain.remove(kBundleId, account);
  if (!removed) return fail(removed.error());
  return Json(nullptr);
}

Reply run_keychain_read(Context& c) {
  return to_reply(keychain_read(c.app, system_keychain(), c.args.text("account")));
}
Reply run_keychain_write(Context& c) {
  return to_reply(keychain_write(c.app, system_keychain(), c.args.text("account"), c.args.text("value")));
}
Reply run_keychain_delete(Context& c) {
  return to_reply(keychain_delete(c.app, system_keychain(), c.args.text("account")));
}

}  // namespace mirelo
