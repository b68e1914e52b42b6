/*
 * Exercises the command router: the size and modes of the command table, exact name matching, the
 * argument errors `read_args` produces, and which thread answers a call. Most tests go end to end
 * through `TestApp` and `call`, which report whether a name was routed and what reply came back.
 * Others call `read_args` directly on a `CommandSpec` from `find_command`, with a null third
 * argument. The last test calls `dispatch_command` with hand-built `Call` values to see which
 * thread runs each reply callback.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/router.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::call;
using testing::TestApp;

TEST(Router, TableHoldsTheThirtyThreeCommandsWithTheirModes) {
  // The table is a fixed list, so both the total and the split between modes are pinned down. Any
  // new command must update these counts.
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 33u);
  int in_place = 0;
  // The comparison adds 1 for each InPlace entry and 0 otherwise. The remaining 18 entries are not
  // InPlace, `put_bytes` among them as a Task.
  for (const auto& spec : table) in_place += spec.mode == Mode::InPlace;
  EXPECT_EQ(in_place, 15);
  EXPECT_EQ(find_command("put_bytes")->mode, Mode::Task);
  EXPECT_EQ(find_command("forget_folder")->mode, Mode::InPlace);
}

TEST(Router, NamesAreMatchedExactly) {
  TestApp t;
  // Each name differs from "config" only by case, surrounding whitespace, a trailing newline, or
  // by being empty. None of them may route.
  for (const char* name : {"Config", "config ", " config", "CONFIG", "", "config\n"}) {
    auto result = call(*t.app, name);
    EXPECT_FALSE(result.routed) << "'" << name << "'";
    // The not-found text takes the raw name as given, so the empty name yields "Command  not
    // found" with two spaces.
    EXPECT_EQ(not_found_text(name), std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(call(*t.app, "config").routed);
}

struct ArgCase {
  const char* command;
  Json payload;
  std::string expected_error;
};

TEST(Router, ArgumentErrorsNameTheFirstUnreadableKey) {
  TestApp t;
  // Every expected text has the form "invalid args `key` for command `name`: detail". A null
  // payload and an array payload read the same as an empty object: the first required key is
  // reported missing.
  const std::vector<ArgCase> cases = {
      {"write_text", Json::object(),
       "invalid args `path` for command `write_text`: command write_text missing required key path"},
      {"make_dir", Json::array(),
       "invalid args `path` for command `make_dir`: command make_dir missing required key path"},
      {"make_dir", nullptr,
       "invalid args `path` for command `make_dir`: command make_dir missing required key path"},
      {"put_part", Json{{"url", "u"}, {"filePath", "f"}, {"offset", "5"}, {"length", 1}, {"opId", "o"}},
       "invalid args `offset` for command `put_part`: invalid type: string \"5\", expected u64"},
      {"put_part", Json{{"url", "u"}, {"filePath", "f"}, {"offset", -1}, {"length", 1}, {"opId", "o"}},
       "invalid args `offset` for command `put_part`: invalid type: integer `-1`, expected u64"},
      {"put_part", Json{{"url", "u"}, {"filePath", "f"}, {"offset", 1.5}, {"length", 1}, {"opId", "o"}},
       "invalid args `offset` for command `put_part`: invalid type: floating point `1.5`, expected u64"},
      {"http", Json{{"method", "GET"}, {"url", "u"}, {"headers", Json::object()}, {"body", 5}},
       "invalid args `body` for command `http`: invalid type: integer `5`, expected a string"},
      {"http", Json{{"method", "GET"}, {"url", "u"}, {"headers", {{"a", 1}}}},
       "invalid args `headers` for command `http`: invalid type: integer `1`, expected a string"},
      {"http", Json{{"method", "GET"}, {"url", "u"}, {"headers", Json::array()}},
       "invalid args `headers` for command `http`: invalid type: sequence, expected a map"},
      {"run_tool",
       Json{{"tool", "ffprobe"}, {"args", {"-v", 1}}, {"stream", false}, {"onLine", "__CHANNEL__:1"}, {"opId", "o"}},
       "invalid args `args` for command `run_tool`: invalid type: integer `1`, expected a string"},
      {"run_tool", Json{{"tool", "ffprobe"}, {"args", Json::array()}, {"stream", "yes"}},
       "invalid args `stream` for command `run_tool`: invalid type: string \"yes\", expected a boolean"},
      {"run_tool", Json{{"tool", "ffprobe"}, {"args", Json::array()}, {"stream", false}, {"onLine", 3}},
       "invalid args `onLine` for command `run_tool`: invalid type: integer `3`, expected a channel"},
      {"cancel_op", Json{{"opId", nullptr}},
       "invalid args `opId` for command `cancel_op`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = call(*t.app, c.command, c.payload);
    ASSERT_TRUE(result.routed) << c.command;
    ASSERT_TRUE(result.reply.is_error()) << c.command << " " << c.payload.dump();
    EXPECT_EQ(result.reply.error, c.expected_error) << c.payload.dump();
  }
}

// A bytes payload is routed, but any keyed read on it fails with a text naming both the key and
// the bytes payload.
TEST(Router, BytesPayloadWhereAValueIsExpected) {
  TestApp t;
  auto result = call(*t.app, "cancel_op", Bytes{1, 2, 3});
  ASSERT_TRUE(result.reply.is_error());
  EXPECT_EQ(result.reply.error,
            "invalid args `opId` for command `cancel_op`: command cancel_op expected a value for key opId "
            "but the IPC call used a bytes payload");
}

TEST(Router, OptionalTextAbsentOrNullIsNone) {
  const CommandSpec* http = find_command("http");
  // Leaving `body` out and setting it to null both read as no value.
  for (const Json& payload : {Json{{"method", "GET"}, {"url", "u"}, {"headers", Json::object()}},
                              Json{{"method", "GET"}, {"url", "u"}, {"headers", Json::object()}, {"body", nullptr}}}) {
    auto args = read_args(*http, payload, nullptr);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_FALSE(args->optional_text("body").has_value());
  }
  // An empty string is a present body, not an absent one, so it comes back as an engaged optional
  // holding "".
  auto with_body = read_args(*http, Json{{"method", "POST"}, {"url", "u"}, {"headers", Json::object()}, {"body", ""}}, nullptr);
  ASSERT_TRUE(with_body.ok());
  EXPECT_EQ(with_body->optional_text("body"), std::optional<std::string>(""));
}

TEST(Router, HeadersKeepThePagesOrderAndChannelsTheirIds) {
  const CommandSpec* put_file = find_command("put_file");
  // The headers arrive as z, a, m, which is not sorted order. The checks below prove `text_map`
  // keeps the written order rather than sorting by name.
  Json payload = Json::parse(R"({"url":"u","filePath":"f","headers":{"z":"1","a":"2","m":"3"},"opId":"o"})",
                             nullptr, true, false);
  auto args = read_args(*put_file, payload, nullptr);
  ASSERT_TRUE(args.ok());
  const auto& headers = args->text_map("headers");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "z");
  EXPECT_EQ(headers[2].first, "m");

  auto tool = read_args(*find_command("run_tool"),
                        Json{{"tool", "t"}, {"args", Json::array()}, {"stream", true},
                             {"onLine", "__CHANNEL__:42"}, {"opId", "o"}},
                        nullptr);
  ASSERT_TRUE(tool.ok()) << tool.error();
  // The channel id is the number after the "__CHANNEL__:" prefix, so "__CHANNEL__:42" reads as 42.
  EXPECT_EQ(tool->channel("onLine").id(), 42u);
}

TEST(Router, UnknownExtraArgumentsAreIgnored) {
  TestApp t;
  // The payload carries an extra key holding an array. It is skipped without error, and
  // `cancel_op` replies with a null JSON value.
  auto result = call(*t.app, "cancel_op", Json{{"opId", "1-1"}, {"extra", {1, 2}}});
  ASSERT_FALSE(result.reply.is_error()) << result.reply.error;
  EXPECT_TRUE(result.reply.json.is_null());
}

TEST(Router, InPlaceRunsOnTheCallingThreadAndTasksOnAWorker) {
  TestApp t;
  auto caller = std::this_thread::get_id();

  std::thread::id config_thread;
  Call config;
  config.name = "config";
  config.reply = [&](Reply) { config_thread = std::this_thread::get_id(); };
  // `config` is InPlace, so its reply callback has already run on this thread before
  // `dispatch_command` returns true.
  ASSERT_TRUE(dispatch_command(*t.app, std::move(config)));
  EXPECT_EQ(config_thread, caller);  // answered before dispatch returned

  std::promise<std::pair<std::thread::id, Reply>> done;
  Call task;
  task.name = "http";
  // `http` is a Task, so its reply arrives on a worker thread. The promise carries that thread's
  // id and the reply back to the test.
  task.reply = [&](Reply reply) { done.set_value({std::this_thread::get_id(), std::move(reply)}); };
  ASSERT_TRUE(dispatch_command(*t.app, std::move(task)));
  // This blocks until the worker replies. The missing-`method` error shows the Task's arguments
  // are read on the worker, after dispatch has already returned.
  auto [thread, reply] = done.get_future().get();
  EXPECT_NE(thread, caller);
  EXPECT_EQ(reply.error, "invalid args `method` for command `http`: command http missing required key method");
}

}  // namespace
}  // namespace mirelo
