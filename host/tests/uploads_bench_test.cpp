// Throughput of put_file against curl -T, same file, same server, same run. Disabled in the
// suite; bench/upload.sh runs it and prints the figures (nothing is asserted about speed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/service_double.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::https_call;
using testing::ServiceDouble;
using testing::TestApp;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(UploadBench, DISABLED_PutFileAgainstCurl) {
  const std::uint64_t size = [] {
    const char* mib = std::getenv("BENCH_MIB");
    return static_cast<std::uint64_t>(mib ? std::atoi(mib) : 256) << 20;
  }();
  const int rounds = 3;
  ServiceDouble service;
  TestApp t(service.settings());

  Json video_body = {{"title", "Bench"}, {"durationSec", 1}, {"width", 64}, {"height", 48}, {"sourceBytes", 1},
                     {"renditions", Json::array({{{"name", "360p"}, {"segments", 1}}})}};
  auto created = https_call(service, "POST", service.api_base() + "/apps/radio-sur/videos", video_body.dump(),
                            {"Authorization: Bearer " + service.token(), "Content-Type: application/json"});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string url =
      service.api_base() + "/apps/radio-sur/videos/" + Json::parse(created.body)["id"].get<std::string>() +
      "/files/360p/seg_00000.ts";

  const fs::path file = t.app->work_dir() / "bench.ts";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t done = 0; done < size; done += block.size()) out.write(block.data(), block.size());
  }

  const std::string auth = "Bearer " + service.token();
  // The double keeps what it receives; the service's own size limit answers 413 once the
  // whole body has arrived, the same for both clients.
  double best_host = 0, best_curl = 0;
  // Round 0 warms both ends (the double's code, the page cache, the connection) and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    Json args = {{"url", url}, {"filePath", file.string()},
                 {"headers", {{"authorization", auth}, {"content-type", "video/mp2t"}}}, {"opId", "b-1"}};
    auto start = std::chrono::steady_clock::now();
    Reply reply = call(*t.app, "put_file", args, {}, nullptr, nullptr, std::chrono::minutes(5)).reply;
    double host_s = seconds_since(start);
    ASSERT_FALSE(reply.is_error()) << reply.error;
    EXPECT_EQ(reply.json["status"], 413) << reply.json.dump();

    const std::string command = "curl -sS -o /dev/null -w '%{http_code}' --cacert '" +
                                service.info()["caFile"].get<std::string>() + "' --resolve '" +
                                service.resolve_entry(service.web_domain()) + "' -H 'Authorization: " + auth +
                                "' -H 'Content-Type: video/mp2t' -H 'Expect:' -T '" + file.string() + "' '" + url + "'";
    start = std::chrono::steady_clock::now();
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    char status[8] = {0};
    fread(status, 1, sizeof status - 1, pipe.get());
    pipe.reset();
    double curl_s = seconds_since(start);
    EXPECT_STREQ(status, "413");

    double mib = static_cast<double>(size) / (1 << 20);
    if (round == 0) continue;
    best_host = std::max(best_host, mib / host_s);
    best_curl = std::max(best_curl, mib / curl_s);
    std::printf("round %d: put_file %.1f MiB/s (%.2f s), curl -T %.1f MiB/s (%.2f s)\n", round, mib / host_s,
                host_s, mib / curl_s, curl_s);
  }
  std::printf("best: put_file %.1f MiB/s, curl -T %.1f MiB/s, ratio %.2f\n", best_host, best_curl,
              best_host / best_curl);
}

}  // namespace
}  // namespace mirelo
