// Throughput of put_file against curl -T: the same file to the same loopback HTTPS receiver, in
// pairs round by round, so each ratio compares two runs a moment apart on a machine whose speed
// drifts; which side goes first alternates, and the median of the ratios (put_file time over
// curl time, below 1: put_file is faster) is the figure to quote. Both sides are warmed the same
// way: each counted upload follows a tiny one on the same connection (put_file's client keeps
// its connection; curl sends both in one run), and curl's figure is its own time for the counted
// transfer, without its start-up. The receiver is bench/upload-sink.js, which throws bodies away;
// curl's figure against the service double is printed beside it, to show how far the double
// (which keeps every body) would cap both.
// Disabled in the suite; bench/upload.sh runs it and prints the figures (nothing is asserted
// about speed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/node_child.h"
#include "support/service_double.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::https_call;
using testing::NodeChild;
using testing::repo_dir;
using testing::ServiceDouble;
using testing::TestApp;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int from_env(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// bench/upload-sink.js as a child for the length of the benchmark.
struct Sink {
  NodeChild child{repo_dir() / "bench/upload-sink.js", {}};
  int port = child.info().value("port", 0);
  std::string ca_file = child.info().value("caFile", std::string());

  std::string resolve_entry() const { return "mirelo.test:" + std::to_string(port) + ":127.0.0.1"; }
  std::string api_base() const { return "https://mirelo.test:" + std::to_string(port) + "/api/studio/v1"; }
  Settings settings() const {
    Settings s;
    s.api_base = api_base();
    s.web_domain = "mirelo.test";
    s.extra_ca_pem = testing::read_file_text(ca_file);
    s.resolve = {resolve_entry()};
    return s;
  }
};

struct CurlRun {
  double seconds = 0;  // curl's own time for the counted transfer
  std::string output;  // the counted transfer's reply body, then a line with its status
};

// A tiny upload, then the file, in one curl run on one connection; only the file is counted.
CurlRun curl_put(const fs::path& warm, const fs::path& file, const std::string& url, const std::string& ca_file,
                 const std::string& resolve, const std::string& auth) {
  const std::string command = "curl -sS -w '\\n%{http_code} %{time_total}\\n' --cacert '" + ca_file + "' --resolve '" +
                              resolve + "' -H 'Authorization: " + auth +
                              "' -H 'Content-Type: video/mp2t' -H 'Expect:' -T '" + warm.string() + "' '" + url +
                              "' -T '" + file.string() + "' '" + url + "'";
  CurlRun run;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return run;
  std::string all;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) all.append(buffer, n);
  pipe.reset();
  // "warm body\nstatus time\nbody\nstatus time\n": the last two lines are the counted transfer.
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  if (lines.size() != 4) {
    run.output = all;
    return run;
  }
  const std::size_t space = lines[3].find(' ');
  run.output = lines[2] + "\n" + lines[3].substr(0, space);
  run.seconds = std::atof(lines[3].c_str() + space + 1);
  return run;
}

TEST(UploadBench, DISABLED_PutFileAgainstCurl) {
  const std::uint64_t size = static_cast<std::uint64_t>(from_env("BENCH_MIB", 256)) << 20;
  const int rounds = from_env("BENCH_ROUNDS", 7);
  const double mib = static_cast<double>(size) / (1 << 20);
  ServiceDouble service;
  Sink sink;
  ASSERT_NE(sink.port, 0) << sink.child.info().dump();
  TestApp t(sink.settings());

  Json video_body = {{"title", "Bench"}, {"durationSec", 1}, {"width", 64}, {"height", 48}, {"sourceBytes", 1},
                     {"renditions", Json::array({{{"name", "360p"}, {"segments", 1}}})}};
  auto created = https_call(service, "POST", service.api_base() + "/apps/radio-sur/videos", video_body.dump(),
                            {"Authorization: Bearer " + service.token(), "Content-Type: application/json"});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path =
      "/apps/radio-sur/videos/" + Json::parse(created.body)["id"].get<std::string>() + "/files/360p/seg_00000.ts";

  const fs::path file = t.app->work_dir() / "bench.ts";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t done = 0; done < size; done += block.size()) out.write(block.data(), block.size());
  }

  const fs::path warm = t.app->work_dir() / "warm.ts";
  std::ofstream(warm, std::ios::binary) << 'w';

  const std::string auth = "Bearer " + service.token();
  const std::string received = std::to_string(size) + "\n200";
  std::vector<double> ratios, host_rates, curl_rates, double_rates;
  auto put_file = [&](const fs::path& body) {
    Json args = {{"url", sink.api_base() + path}, {"filePath", body.string()},
                 {"headers", {{"authorization", auth}, {"content-type", "video/mp2t"}}}, {"opId", "b-1"}};
    return call(*t.app, "put_file", args, {}, nullptr, nullptr, std::chrono::minutes(5)).reply;
  };
  // Round 0 warms every end (the code, the page cache, the connections) and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    double host_s = 0;
    CurlRun curl;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        Reply warmed = put_file(warm);
        ASSERT_FALSE(warmed.is_error()) << warmed.error;
        auto start = std::chrono::steady_clock::now();
        Reply reply = put_file(file);
        host_s = seconds_since(start);
        ASSERT_FALSE(reply.is_error()) << reply.error;
        ASSERT_EQ(reply.json["status"], 200) << reply.json.dump();
        ASSERT_EQ(reply.json["body"], std::to_string(size)) << "the sink did not receive the whole file";
      } else {
        curl = curl_put(warm, file, sink.api_base() + path, sink.ca_file, sink.resolve_entry(), auth);
        ASSERT_EQ(curl.output, received) << "curl -T to the sink";
      }
    }

    // The double keeps what it receives; above its size limit it answers 413 once the whole body
    // has arrived.
    CurlRun to_double = curl_put(warm, file, service.api_base() + path, service.info()["caFile"].get<std::string>(),
                                 service.resolve_entry(service.web_domain()), auth);
    ASSERT_TRUE(to_double.output.ends_with("\n413") || to_double.output.ends_with("\n204")) << to_double.output;

    if (round == 0) continue;
    ratios.push_back(host_s / curl.seconds);  // put_file's time over curl's
    host_rates.push_back(mib / host_s);
    curl_rates.push_back(mib / curl.seconds);
    double_rates.push_back(mib / to_double.seconds);
    std::printf("round %d (%s first): put_file %.1f MiB/s (%.3f s), curl -T %.1f MiB/s (%.3f s), time ratio %.2f; "
                "curl -T to the service double %.1f MiB/s\n",
                round, round % 2 ? "curl" : "put_file", host_rates.back(), host_s, curl_rates.back(), curl.seconds,
                ratios.back(), double_rates.back());
  }
  std::printf("median of %d paired rounds, %.0f MiB to the receiving sink: put_file/curl time ratio %.2f "
              "(range %.2f to %.2f; below 1: put_file is faster); put_file %.1f MiB/s, curl -T %.1f MiB/s\n",
              rounds, mib, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), median(host_rates), median(curl_rates));
  std::printf("median curl -T to the service double: %.1f MiB/s (the sink takes %.1f times that)\n",
              median(double_rates), median(curl_rates) / median(double_rates));
}

}  // namespace
}  // namespace mirelo
