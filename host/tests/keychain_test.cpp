// The keychain commands on a real Secret Service (a private bus with gnome-keyring-daemon),
// and on a fake for the failures a test cannot make the desktop produce.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <map>

#include "commands/keychain.h"
#include "core/app.h"
#include "support/secret_service.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::TestApp;

// Starts one private Secret Service for the whole suite and shares it between tests. If starting
// it throws, the message is kept in start_error_ and each test fails in SetUp with that text
// instead of crashing the suite. Each test still gets its own TestApp in t_.
class RealKeychainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      // The daemon and its bus are costly to start, so this runs once per suite. Catching the
      // exception is what lets every test report why the start failed.
      service_ = new testing::PrivateSecretService();
    } catch (const std::exception& error) {
      start_error_ = error.what();
    }
  }
  // ASSERT_NE in SetUp stops the test before its body, so no test body ever runs against a null
  // service.
  void SetUp() override { ASSERT_NE(service_, nullptr) << start_error_; }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // Runs a named command through the app's router and keeps only the reply.
  Reply call(const std::string& name, Json args) { return testing::call(*t_.app, name, std::move(args)).reply; }
  // The session account is api_base with "session|" in front of it. The guard test shows that this
  // and the bare api_base are the only two accounts the commands accept.
  std::string session() const { return "session|" + t_.app->api_base; }

  static testing::PrivateSecretService* service_;
  static std::string start_error_;
  TestApp t_;
};
testing::PrivateSecretService* RealKeychainTest::service_ = nullptr;
std::string RealKeychainTest::start_error_;

TEST_F(RealKeychainTest, WriteReadReplaceAndDelete) {
  const std::string record = R"({"token":"tok-ñ-1","email":"ana@mirelo.test","expiresAt":"2030-01-01T00:00:00Z"})";
  // Each account goes through the same cycle. A missing item reads as null, and a write answers
  // null. The record, including its non-ASCII character, reads back exactly. A second write
  // replaces the value. After a delete, the item reads as null again.
  for (const std::string& account : {session(), t_.app->api_base}) {
    SCOPED_TRACE(account);
    Reply missing = call("keychain_read", {{"account", account}});
    ASSERT_FALSE(missing.is_error()) << missing.error;
    EXPECT_TRUE(missing.json.is_null());

    Reply written = call("keychain_write", {{"account", account}, {"value", record}});
    ASSERT_FALSE(written.is_error()) << written.error;
    EXPECT_TRUE(written.json.is_null());
    EXPECT_EQ(call("keychain_read", {{"account", account}}).json, record);

    // Writing "{}" over the record and reading it back shows a write replaces the item rather than
    // adding another one.
    ASSERT_FALSE(call("keychain_write", {{"account", account}, {"value", "{}"}}).is_error());
    EXPECT_EQ(call("keychain_read", {{"account", account}}).json, "{}");

    Reply deleted = call("keychain_delete", {{"account", account}});
    ASSERT_FALSE(deleted.is_error()) << deleted.error;
    EXPECT_TRUE(deleted.json.is_null());
    EXPECT_TRUE(call("keychain_read", {{"account", account}}).json.is_null());
    // Deleting what is gone is fine.
    Reply again = call("keychain_delete", {{"account", account}});
    // A second delete of a gone item must still be a success, not an error.
    ASSERT_FALSE(again.is_error()) << again.error;
  }
}

// Writing both accounts and then deleting one leaves the other readable, so the two are stored as
// distinct items.
TEST_F(RealKeychainTest, TheTwoItemsAreSeparate) {
  ASSERT_FALSE(call("keychain_write", {{"account", session()}, {"value", "nuevo"}}).is_error());
  ASSERT_FALSE(call("keychain_write", {{"account", t_.app->api_base}, {"value", "viejo"}}).is_error());
  EXPECT_EQ(call("keychain_read", {{"account", session()}}).json, "nuevo");
  EXPECT_EQ(call("keychain_read", {{"account", t_.app->api_base}}).json, "viejo");
  ASSERT_FALSE(call("keychain_delete", {{"account", t_.app->api_base}}).is_error());
  EXPECT_EQ(call("keychain_read", {{"account", session()}}).json, "nuevo");
  ASSERT_FALSE(call("keychain_delete", {{"account", session()}}).is_error());
}

TEST_F(RealKeychainTest, StoredBytesThatAreNotTextFailTheRead) {
  // The item is stored straight through libsecret, without going through keychain_write. The test
  // only holds if this schema name and these attributes find the same item that keychain_read
  // looks up; otherwise the read would see no item and answer null.
  static const SecretSchema schema = {
      "tv.mirelo.studio.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The last of these three bytes, 0xFF, never occurs in valid UTF-8, so the stored secret cannot
  // be read as text.
  SecretValue* value = secret_value_new("ab\xFF", 3, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "x", value, nullptr, &error,
                                                "service", "tv.mirelo.studio", "account", session().c_str(), nullptr));
  secret_value_unref(value);
  Reply read = call("keychain_read", {{"account", session()}});
  // A read of bytes that are not text must fail with a non-empty message; it must not hand the
  // bytes back.
  ASSERT_TRUE(read.is_error());
  EXPECT_FALSE(read.error.empty());
  // The service is shared across the suite, so the item is deleted to keep it from reaching later
  // tests.
  ASSERT_FALSE(call("keychain_delete", {{"account", session()}}).is_error());
}

// A keychain that records its calls and answers as told.
class FakeKeychain : public Keychain {
 public:
  // When set, each method counts the call and then returns fail with this text, before it touches
  // items.
  std::optional<std::string> failure;  // every call fails with this text
  // Keys have the form "<service>/<account>", so each service and account pair gets its own entry.
  std::map<std::string, std::string> items;
  // Counts every call, failing ones included. The guard test uses it to prove that refused
  // accounts never reach the keychain.
  int calls = 0;

  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    ++calls;
    if (failure) return fail(*failure);
    auto found = items.find(service + "/" + account);
    if (found == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<bool> write(const std::string& service, const std::string& account, const std::string& value) override {
    ++calls;
    if (failure) return fail(*failure);
    items[service + "/" + account] = value;
    return true;
  }
  Result<bool> remove(const std::string& service, const std::string& account) override {
    ++calls;
    if (failure) return fail(*failure);
    // Returns false when nothing was erased. That is still a successful Result, and the last test
    // shows the delete command then replies ok.
    return items.erase(service + "/" + account) > 0;
  }
};

// Every near miss is refused with the same message by all three commands. The cases are an empty
// string, a trailing slash, a bare prefix, an extra character, a changed letter case, spaces, an
// embedded NUL and another host. So an account must equal one of the two allowed forms exactly.
TEST(KeychainGuardTest, OnlyTheTwoAccountsOfTheApiBaseAreReachable) {
  TestApp t;
  FakeKeychain fake;
  const std::string base = t.app->api_base;
  const std::vector<std::string> refused = {
      "", base + "/", "session|", "session|" + base + "x", "Session|" + base, "session| " + base,
      base + " ", std::string("session|") + base + std::string(1, '\0'), "session|https://otro.tv/api/studio/v1",
      "https://MIRELO.tv/api/studio/v1"};
  for (const auto& account : refused) {
    SCOPED_TRACE(account);
    EXPECT_EQ(keychain_read(*t.app, fake, account).error(), "Ítem del llavero no permitido");
    EXPECT_EQ(keychain_write(*t.app, fake, account, "v").error(), "Ítem del llavero no permitido");
    EXPECT_EQ(keychain_delete(*t.app, fake, account).error(), "Ítem del llavero no permitido");
  }
  // Zero calls proves the guard decides before any keychain method runs.
  EXPECT_EQ(fake.calls, 0);

  // Both allowed accounts reach the keychain under the service "tv.mirelo.studio". The fake files
  // each one as "tv.mirelo.studio/<account>".
  for (const auto& account : {base, "session|" + base}) {
    ASSERT_TRUE(keychain_write(*t.app, fake, account, "v-" + account).ok());
    EXPECT_EQ(fake.items.at(std::string("tv.mirelo.studio/") + account), "v-" + account);
  }
}

// Whatever text the keychain fails with, each command returns that same text as its own error,
// unchanged.
TEST(KeychainGuardTest, KeychainFailuresAreTheCommandsError) {
  TestApp t;
  const std::string account = "session|" + t.app->api_base;
  const std::vector<std::string> failures = {
      "Cannot autolaunch D-Bus without X11 $DISPLAY",                        // no session bus
      "The name org.freedesktop.secrets was not provided by any .service files",  // no keychain
      "Cannot create an item in a locked collection",                        // unlock refused
  };
  for (const auto& text : failures) {
    // A fresh fake for each text, so no failure or call count carries over into the next round.
    FakeKeychain fake;
    fake.failure = text;
    EXPECT_EQ(keychain_read(*t.app, fake, account).error(), text);
    EXPECT_EQ(keychain_write(*t.app, fake, account, "{}").error(), text);
    EXPECT_EQ(keychain_delete(*t.app, fake, account).error(), text);
  }
  // A keychain with no items reads the account as null. Deleting it succeeds, even though the
  // fake's remove reports false.
  FakeKeychain empty;
  auto missing = keychain_read(*t.app, empty, account);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->is_null());
  EXPECT_TRUE(keychain_delete(*t.app, empty, account).ok());
}

}  // namespace
}  // namespace mirelo
