/*
 * Keeps generic secrets in the Secret Service through libsecret, every item found by its service
 * and account attributes under one schema. Each method makes one blocking call. An ErrorHolder
 * frees any GError and gives its text, and each SecretValue is held by a unique_ptr that unrefs
 * it. read fails on stored bytes that are not valid UTF-8 rather than answering altered text.
 * system_keychain makes a single instance on its first call and answers it from then on.
 */
#include "platform/keychain.h"

#include <libsecret/secret.h>

#include "core/text.h"

namespace mirelo {

namespace {

// One schema for every item: the bundle id as service, and the account.
const SecretSchema* schema() {
  // Static, so the pointer handed to libsecret stays valid for every call; the attribute list ends
  // with a null name.
  static const SecretSchema value = {
      "tv.mirelo.studio.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  // The fallback text covers a missing error or an error without a message.
  std::string text() const { return error && error->message ? error->message : "error del llavero"; }
};

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    ErrorHolder e;
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_password_lookup_binary_sync(
        schema(), nullptr, &e.error, "service", service.c_str(), "account", account.c_str(), nullptr));
    if (e.error) return fail(e.text());
    // A missing item is no failure: it answers an empty optional.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The length is taken from the value, so a secret with embedded NUL bytes is read whole.
    std::string text(data ? data : "", data ? length : 0);
    // to_valid_utf8 changes only invalid text, so any difference means the stored bytes were not
    // UTF-8.
    if (to_valid_utf8(text) != text) return fail("el dato guardado en el llavero no es texto UTF-8");
    return std::optional<std::string>(std::move(text));
  }

  Result<bool> write(const std::string& service, const std::string& account, const std::string& value) override {
    ErrorHolder e;
    // Kept as bytes with their length, so the text is stored whole.
    std::unique_ptr<SecretValue, ValueDeleter> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "Mirelo Studio",
                                                        secret.get(), nullptr, &e.error, "service", service.c_str(),
                                                        "account", account.c_str(), nullptr);
    if (e.error) return fail(e.text());
    // A store that reports no success without setting an error still fails.
    if (!stored) return fail("no se pudo guardar en el llavero");
    return true;
  }

  Result<bool> remove(const std::string& service, const std::string& account) override {
    ErrorHolder e;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &e.error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    if (e.error) return fail(e.text());
    // Answers false when nothing matched, which is still a success.
    return removed != FALSE;
  }
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain() { return std::make_unique<SecretServiceKeychain>(); }

Keychain& system_keychain() {
  // Made on the first call and kept until the program ends.
  static std::unique_ptr<Keychain> keychain = make_secret_service_keychain();
  return *keychain;
}

}  // namespace mirelo
