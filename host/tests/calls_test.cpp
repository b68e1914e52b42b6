// What the window's bridge and the command pipe share: call headers, reply text, routing.
#include <gtest/gtest.h>

#include <thread>

#include "core/calls.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

TEST(CallHeaders, KeepTextsUnderLowerCaseNamesOnly) {
  struct Case {
    Json object;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {Json::parse(R"({"X-Url":"https://a/b","x-OP-id":"1-2","X-Headers":"{\"a\":\"b\"}"})"),
       {{"x-url", "https://a/b"}, {"x-op-id", "1-2"}, {"x-headers", "{\"a\":\"b\"}"}}},
      {Json::parse(R"({"x-url":5,"x-op-id":null,"x-headers":["a"],"Ñame-É":"sí"})"), {{"Ñame-É", "sí"}}},
      {Json::parse(R"(["x-url","a"])"), {}},
      {Json("x-url"), {}},
      {Json(nullptr), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(call_headers(c.object), c.expected) << c.object.dump();
}

TEST(JsonText, KeepsKeyOrderAndMendsInvalidUtf8) {
  Json value = Json::object();
  value["code"] = 0;
  value["stdout"] = std::string("a\xff" "b");
  value["añadido"] = "\xe2\x80\xa8";
  EXPECT_EQ(to_json_text(value), "{\"code\":0,\"stdout\":\"a\xef\xbf\xbd" "b\",\"añadido\":\"\xe2\x80\xa8\"}");
}

TEST(RouteCall, AnswersAnUnknownNameThroughTheCallAndRoutesTheRest) {
  testing::TestApp t;
  std::vector<std::pair<std::thread::id, Reply>> replies;
  for (const char* name : {"no_existe", "config"}) {
    Call call;
    call.name = name;
    call.reply = [&](Reply reply) { replies.emplace_back(std::this_thread::get_id(), std::move(reply)); };
    route_call(*t.app, std::move(call));
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].first, std::this_thread::get_id());
  EXPECT_TRUE(replies[0].second.is_error());
  EXPECT_EQ(replies[0].second.error, "Command no_existe not found");
  EXPECT_FALSE(replies[1].second.is_error());
  EXPECT_EQ(replies[1].second.json["os"], "linux");
}

}  // namespace
}  // namespace mirelo
