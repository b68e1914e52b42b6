// load_state and save_state on a real data folder in a throw-away home.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <variant>

#include "commands/state.h"
#include "support/node_child.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;
using testing::write_file;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(StateTest, MissingDocumentIsNull) {
  TestApp t;
  auto result = testing::call(*t.app, "load_state");
  ASSERT_FALSE(result.reply.is_error()) << result.reply.error;
  EXPECT_TRUE(result.reply.json.is_null());
}

TEST(StateTest, SavedTextComesBackByteForByte) {
  TestApp t;
  fs::remove_all(t.app->data_dir);  // save creates the folder with its parents
  const std::string documents[] = {
      R"({"version":1,"user":{"email":"ana@mirelo.test","name":"Ana Ñuñoa"},"jobs":[]})",
      "{\"version\":1}",  // shorter: the old content must not linger
      "{}",
  };
  for (const auto& text : documents) {
    auto saved = testing::call(*t.app, "save_state", Json{{"json", text}});
    ASSERT_FALSE(saved.reply.is_error()) << saved.reply.error;
    EXPECT_TRUE(saved.reply.json.is_null());
    EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), text);
    EXPECT_FALSE(fs::exists(t.app->data_dir / "state.json.tmp"));
    auto loaded = testing::call(*t.app, "load_state");
    ASSERT_FALSE(loaded.reply.is_error()) << loaded.reply.error;
    EXPECT_EQ(loaded.reply.json, text);
  }
}

TEST(StateTest, InvalidUtf8IsAnError) {
  TestApp t;
  write_file(t.app->data_dir / "state.json", "{\"version\":1,\"x\":\"\xC3(\"}");
  auto result = load_state(*t.app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kStateNotUtf8);
}

TEST(StateTest, UnreadableDocumentGivesTheSystemText) {
  TestApp t;
  fs::create_directories(t.app->data_dir / "state.json");  // a folder cannot be read as text
  auto result = load_state(*t.app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Is a directory");
}

// The page sends the document as the raw body; sent as the text of the key "json" it is checked
// and written the same way.
TEST(StateTest, DocumentIsWrittenAsItCameOnlyWhenItIsAJsonObject) {
  TestApp t;
  fs::remove_all(t.app->data_dir);
  const std::string kept = " {\"version\":1,\"user\":{\"name\":\"Ana \u00d1u\u00f1oa \\\"la 2\\\"\"},\"jobs\":[]}\n";
  auto saved = testing::call(*t.app, "save_state", bytes_of(kept));
  ASSERT_FALSE(saved.reply.is_error()) << saved.reply.error;
  EXPECT_TRUE(saved.reply.json.is_null());
  EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), kept);

  // Other well-formed objects are written too, each as it came.
  const std::string accepted[] = {
      "{}",
      "\t{ \"a\" : [ ] , \"b\":{},\"c\":[1,-0,0.5,-12.25e+10,3E-2,true,false,null,\"\"]}\r\n",
      "{\"e\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD800\",\"f\":\"\xc3\xb1\xe2\x82\xac\xf0\x9f\x8e\xa5\"}",
      "{\"deep\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
  };
  using Payload = std::variant<Json, Bytes>;
  auto both_forms = [](const std::string& body) {
    return std::array<Payload, 2>{bytes_of(body), Json{{"json", body}}};
  };
  for (const auto& body : accepted) {
    for (const auto& payload : both_forms(body)) {
      ASSERT_FALSE(testing::call(*t.app, "save_state", bytes_of(kept)).reply.is_error());
      auto result = testing::call(*t.app, "save_state", payload);
      ASSERT_FALSE(result.reply.is_error()) << body << ": " << result.reply.error;
      EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), body);
    }
  }
  ASSERT_FALSE(testing::call(*t.app, "save_state", bytes_of(kept)).reply.is_error());

  const std::string refused[] = {
      "", "   ", "[1]", "null", "\"{}\"", "{", "{\"version\":1} {}", "{\"version\":1,}",
      "{\"a\" 1}", "{1:2}", "{\"a\":[1 2]}", "{\"a\":[1,]}", "{\"a\":tru}", "{\"a\":01}",
      "{\"a\":1.}", "{\"a\":-}", "{\"a\":+1}", "{\"a\":1e}", "{\"a\":\"\\x\"}", "{\"a\":\"\\u12\"}",
      "{\"a\":\"\x01\"}", "{\"a\":\"open}", "{\"a\":[}", "{\"a\":{]}", "{\"a\":1]",
      "{\"deep\":" + std::string(5000, '[') + "}",
      // not UTF-8: a stray byte, an overlong form, a surrogate, a cut sequence, past U+10FFFF
      "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xe2\x82\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"\xc3\":1}",
  };
  for (const auto& body : refused) {
    for (const auto& payload : both_forms(body)) {
      auto result = testing::call(*t.app, "save_state", payload);
      ASSERT_TRUE(result.reply.is_error()) << body;
      EXPECT_EQ(result.reply.error, kStateNotObject) << body;
      EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), kept) << body;
    }
  }

  // Sent as arguments, the key "json" is read like any keyed text.
  const std::pair<Json, std::string> wrong_arguments[] = {
      {Json::object(), "command save_state missing required key json"},
      {Json{{"json", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"json", Json{{"version", 1}}}}, "invalid type: map, expected a string"},
  };
  for (const auto& [arguments, reason] : wrong_arguments) {
    auto result = testing::call(*t.app, "save_state", arguments);
    ASSERT_TRUE(result.reply.is_error()) << arguments;
    EXPECT_EQ(result.reply.error, "invalid args `json` for command `save_state`: " + reason);
  }
  EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), kept);
}

// Tests run as root, which ignores permission bits; a folder where a file must go makes the
// write fail for everyone.
TEST(StateTest, FailedSaveLeavesTheOldDocumentWhole) {
  TestApp t;
  const std::string old_text = R"({"version":1,"appSlug":"radio-sur"})";
  ASSERT_TRUE(save_state(*t.app, old_text).ok());

  fs::create_directories(t.app->data_dir / "state.json.tmp");
  auto blocked_tmp = save_state(*t.app, R"({"version":1})");
  ASSERT_FALSE(blocked_tmp.ok());
  EXPECT_EQ(blocked_tmp.error(), "Is a directory");
  EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json"), old_text);
  fs::remove_all(t.app->data_dir / "state.json.tmp");

  // A rename over a non-empty folder fails too, and leaves the temporary file behind.
  fs::remove(t.app->data_dir / "state.json");
  fs::create_directories(t.app->data_dir / "state.json" / "inside");
  auto blocked_rename = save_state(*t.app, R"({"version":1})");
  ASSERT_FALSE(blocked_rename.ok());
  EXPECT_FALSE(blocked_rename.error().empty());
  EXPECT_EQ(testing::read_file_text(t.app->data_dir / "state.json.tmp"), R"({"version":1})");
  EXPECT_TRUE(fs::is_directory(t.app->data_dir / "state.json" / "inside"));
}

TEST(StateTest, DataFolderThatCannotBeMadeFailsTheSave) {
  TestApp t;
  fs::remove_all(t.app->data_dir);
  write_file(t.app->data_dir, "a file where the folder should be");
  auto result = testing::call(*t.app, "save_state", Json{{"json", "{}"}});
  ASSERT_TRUE(result.reply.is_error());
  EXPECT_FALSE(result.reply.error.empty());
}

}  // namespace
}  // namespace mirelo
