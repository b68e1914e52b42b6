// download_model against the service double over loopback HTTPS, and sha1_file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "commands/model.h"
#include "support/service_double.h"
#include "support/recording_sink.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::RecordingSink;
using testing::ServiceDouble;
using testing::TempDir;
using testing::TestApp;
using testing::read_file;

// One ServiceDouble serves the whole suite. It is created in SetUpTestSuite and deleted in
// TearDownTestSuite. Each test builds its own app pointed at a path on it.
class ModelDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { double_ = new ServiceDouble(); }
  static void TearDownTestSuite() {
    delete double_;
    double_ = nullptr;
  }
  static const ServiceDouble& service() { return *double_; }
  // The digest the double reports for its own model, used as the expected value in most rows.
  static std::string model_sha1() { return service().info()["modelSha1"]; }

  // An App whose model address is `path` on the double and whose expected digest is `sha1`.
  static std::unique_ptr<TestApp> app_for(const std::string& path, const std::string& sha1) {
    // Starts from the double's own settings and replaces only the model URL and the expected
    // digest.
    Settings settings = service().settings();
    settings.model_url = service().origin() + path;
    settings.model_sha1 = sha1;
    return std::make_unique<TestApp>(settings);
  }

  // The command's reply together with every progress value the sink received during the call.
  struct Outcome {
    Reply reply;
    std::vector<Json> progress;
  };
  // Each download gets a new RecordingSink. The onProgress channel argument is how the router
  // sends progress values to it; opId defaults to "1-1".
  static Outcome download(App& app, const std::string& op = "1-1") {
    auto sink = std::make_shared<RecordingSink>();
    auto result = call(app, "download_model", Json{{"onProgress", "__CHANNEL__:3"}, {"opId", op}}, {}, sink);
    // routed must be true, meaning the router knew download_model; otherwise the reply would not
    // come from the command.
    EXPECT_TRUE(result.routed);
    return {result.reply, sink->messages()};
  }

  static ServiceDouble* double_;
};
ServiceDouble* ModelDownload::double_ = nullptr;

// Each fraction is finite, in (0, 1], and larger than the one before.
void expect_rising_fractions(const std::vector<Json>& progress) {
  // Starting from 0 makes the first fraction strictly positive as well.
  double last = 0;
  for (const Json& value : progress) {
    // is_number_float rejects JSON integers, so a final value sent as the integer 1 would fail
    // here even though its value is right.
    ASSERT_TRUE(value.is_number_float()) << value.dump();
    double fraction = value.get<double>();
    EXPECT_GT(fraction, last);
    EXPECT_LE(fraction, 1.0);
    last = fraction;
  }
}

TEST_F(ModelDownload, EachAddressEndsWithItsReplyAndLeavesNoPartialFile) {
  struct Row {
    const char* name;
    std::string path;
    std::string sha1;      // empty: the model's own
    std::string error;     // empty: success
    bool error_is_prefix;  // the error text only begins so
  };
  // Forty hex zeros have the shape of a SHA-1 digest but match no model here.
  const std::string wrong(40, '0');
  // Five redirects succeed and a sixth ends with the 302, so at most five are followed. A redirect
  // to http is refused in the same way. An empty body, a wrong digest and the real digest in upper
  // case all give kModelDamaged, so the comparison is case-sensitive. A body cut short gives a
  // connection error with detail after the prefix.
  const std::vector<Row> rows = {
      {"the model", "/models/ggml-base.bin", "", "", false},
      {"five redirects", "/models/redirect/5/ggml-base.bin", "", "", false},
      {"without a stated length", "/models/nolength/ggml-base.bin", "", "", false},
      {"six redirects", "/models/redirect/6/ggml-base.bin", "", "El servidor del modelo respondió 302", false},
      {"a redirect to http", "/models/http-redirect/ggml-base.bin", "", "El servidor del modelo respondió 302", false},
      {"a missing model", "/models/missing/ggml-base.bin", "", "El servidor del modelo respondió 404", false},
      {"an empty body", "/models/empty/ggml-base.bin", "", kModelDamaged, false},
      {"a wrong digest", "/models/ggml-base.bin", wrong, kModelDamaged, false},
      {"an upper-case digest", "/models/ggml-base.bin", "UPPER", kModelDamaged, false},
      {"a body cut short", "/models/truncated/ggml-base.bin", "", "Sin conexión: ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // "UPPER" is a marker, not a digest: it is swapped for the real digest with every hex letter
    // in upper case.
    std::string sha1 = row.sha1.empty() ? model_sha1() : row.sha1;
    if (row.sha1 == "UPPER") {
      sha1 = model_sha1();
      for (char& c : sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto t = app_for(row.path, sha1);
    const fs::path target = speech_model_path(*t->app);
    fs::create_directories(target.parent_path());
    // A previous model is put in place first. Failing rows can then check that it survives, and
    // successful rows that it is replaced.
    std::ofstream(target) << "modelo anterior";
    Outcome out = download(*t->app);
    // On every row, success or failure, the partial file is gone and the operation is
    // unregistered.
    EXPECT_FALSE(fs::exists(speech_model_partial_path(*t->app)));
    EXPECT_EQ(t->app->operations.size(), 0u);
    expect_rising_fractions(out.progress);
    if (row.error.empty()) {
      ASSERT_FALSE(out.reply.is_error()) << out.reply.error;
      EXPECT_TRUE(out.reply.json.is_null());
      auto digest = sha1_file(target);
      ASSERT_TRUE(digest.ok());
      EXPECT_EQ(*digest, model_sha1());
      // The new file must have the size the double's control endpoint reports for its model.
      EXPECT_EQ(fs::file_size(target), service().control("GET", "/model")["size"].get<std::uint64_t>());
    } else {
      ASSERT_TRUE(out.reply.is_error());
      if (row.error_is_prefix) {
        // rfind(prefix, 0) == 0 checks that the error starts with the prefix. The size check then
        // requires some detail after it.
        EXPECT_EQ(out.reply.error.rfind(row.error, 0), 0u) << out.reply.error;
        EXPECT_GT(out.reply.error.size(), row.error.size());
      } else {
        EXPECT_EQ(out.reply.error, row.error);
      }
      // A failed download leaves the earlier file byte for byte as it was.
      EXPECT_EQ(read_file(target), "modelo anterior");
    }
  }
}

TEST_F(ModelDownload, ProgressIsSentOncePerWholePercent) {
  // The model in full (98,304 bytes, a stated length): a message per percent at most, the last 1.
  auto t = app_for("/models/ggml-base.bin?chunk=1000&pauseMs=1", model_sha1());
  // Each 1,000-byte chunk is about 1.02 percent of 98,304 bytes, so roughly 99 chunks each cross a
  // new whole percent.
  Outcome out = download(*t->app);
  ASSERT_FALSE(out.reply.is_error()) << out.reply.error;
  ASSERT_FALSE(out.progress.empty());
  // No more than one message per whole percent, so 100 at most.
  EXPECT_LE(out.progress.size(), 100u);
  EXPECT_GE(out.progress.size(), 50u) << "about one message per chunk of about one percent";
  // The last message is exactly 1.0 once the stated length is reached.
  EXPECT_EQ(out.progress.back().get<double>(), 1.0);
  expect_rising_fractions(out.progress);

  // 1,000 bytes in ten chunks of 100, each arriving on its own: 0.1, 0.2, ... 1.
  Json sized = service().control("GET", "/model?size=1000");
  // A 40 ms pause between chunks makes each 100-byte chunk arrive on its own, and each is exactly
  // ten percent of 1,000.
  auto ten = app_for(sized["path"].get<std::string>() + "?chunk=100&pauseMs=40", sized["sha1"]);
  out = download(*ten->app);
  ASSERT_FALSE(out.reply.is_error()) << out.reply.error;
  ASSERT_EQ(out.progress.size(), 10u);
  // Message i is (i + 1) / 10, so the values run 0.1, 0.2, up to 1.0.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(out.progress[i].get<double>(), (i + 1) / 10.0);

  // Without a stated length the total is 148,000,000 bytes: 98,304 bytes are under one percent.
  auto unknown = app_for("/models/nolength/ggml-base.bin", model_sha1());
  out = download(*unknown->app);
  ASSERT_FALSE(out.reply.is_error()) << out.reply.error;
  // Here 98,304 bytes out of 148,000,000 is about 0.07 percent, so no whole percent is ever
  // crossed and nothing is sent.
  EXPECT_TRUE(out.progress.empty());
}

// The cap is inclusive: exactly kModelSizeCap bytes succeeds, and one byte more is refused with
// kModelTooLarge.
TEST_F(ModelDownload, TheSizeCapAllowsExactly200MiB) {
  struct Row {
    std::uint64_t size;
    bool ok;
  };
  for (const Row& row : {Row{kModelSizeCap, true}, Row{kModelSizeCap + 1, false}}) {
    SCOPED_TRACE(row.size);
    Json sized = service().control("GET", "/model?size=" + std::to_string(row.size));
    auto t = app_for(sized["path"], sized["sha1"]);
    Outcome out = download(*t->app);
    EXPECT_FALSE(fs::exists(speech_model_partial_path(*t->app)));
    if (row.ok) {
      ASSERT_FALSE(out.reply.is_error()) << out.reply.error;
      EXPECT_EQ(fs::file_size(speech_model_path(*t->app)), row.size);
    } else {
      EXPECT_EQ(out.reply.error, kModelTooLarge);
      // This test wrote no earlier model, so a refused download must leave nothing at the model
      // path.
      EXPECT_FALSE(fs::exists(speech_model_path(*t->app)));
      ASSERT_FALSE(out.progress.empty());
      // The stated length is one byte past the cap: the last percent sent is 99.
      EXPECT_GE(out.progress.back().get<double>(), 0.99);
      // With cap bytes out of cap + 1 received, the fraction is just below 1. It counts as 99
      // whole percent, and the final 1.0 is never reached.
      EXPECT_LT(out.progress.back().get<double>(), 1.0);
    }
  }
}

TEST_F(ModelDownload, CancelStopsTheTransferAndLeavesNoPartialFile) {
  // Half the model's 98,304 bytes at once, the other half ten minutes later: an end within the
  // patience is the cancel's.
  auto t = app_for("/models/ggml-base.bin?chunk=49152&pauseMs=600000", model_sha1());
  const fs::path target = speech_model_path(*t->app);
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "modelo anterior";
  auto sink = std::make_shared<RecordingSink>();
  // The call blocks until the second half arrives or a cancel comes, so it runs on another thread
  // while this one cancels.
  auto pending = std::async(std::launch::async, [&] {
    return call(*t->app, "download_model", Json{{"onProgress", "__CHANNEL__:3"}, {"opId", "9-1"}}, {}, sink).reply;
  });
  // Waits on the sink until progress has been sent, so the transfer is under way when the partial
  // file and the registration are checked.
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_TRUE(fs::exists(speech_model_partial_path(*t->app))) << "the partial file is being written";
  EXPECT_TRUE(t->app->operations.contains("9-1"));
  // The cancel goes through the router with the same opId the download registered under.
  call(*t->app, "cancel_op", Json{{"opId", "9-1"}});
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready) << "the cancel was not seen";
  Reply reply = pending.get();
  // A cancelled download answers kCancelled, removes its partial file, keeps the earlier model and
  // unregisters itself.
  EXPECT_EQ(reply.error, kCancelled);
  EXPECT_FALSE(fs::exists(speech_model_partial_path(*t->app)));
  EXPECT_EQ(read_file(target), "modelo anterior");
  EXPECT_EQ(t->app->operations.size(), 0u);
}

TEST_F(ModelDownload, AModelsFolderThatCannotBeMadeRegistersNothing) {
  auto t = app_for("/models/ggml-base.bin", model_sha1());
  // A regular file named "models" sits where the folder must go, so creating the folder fails.
  std::ofstream(t->app->data_dir / "models") << "un archivo";
  Outcome out = download(*t->app);
  ASSERT_TRUE(out.reply.is_error());
  // The error is the system's text for not_a_directory. No progress was sent and no operation
  // stayed registered, so this failure comes before the transfer starts.
  EXPECT_EQ(out.reply.error, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(out.progress.empty());
  EXPECT_EQ(t->app->operations.size(), 0u);
}

TEST_F(ModelDownload, NoServerGivesSinConexion) {
  Settings settings = service().settings();
  // Nothing listens on loopback port 1, so the connection fails and the reply starts with "Sin
  // conexión: ".
  settings.model_url = "https://127.0.0.1:1/models/ggml-base.bin";
  settings.model_sha1 = model_sha1();
  TestApp t(settings);
  Outcome out = download(*t.app);
  EXPECT_EQ(out.reply.error.rfind("Sin conexión: ", 0), 0u) << out.reply.error;
  EXPECT_FALSE(fs::exists(speech_model_partial_path(*t.app)));
}

TEST(Sha1File, KnownDigestsAndAMissingFile) {
  TempDir dir;
  struct Row {
    std::string bytes;
    const char* sha1;
  };
  // These are the standard SHA-1 test vectors: the empty input, "abc" and a million 'a'
  // characters.
  const std::vector<Row> rows = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Row& row : rows) {
    const fs::path file = dir.path() / "bytes";
    // binary and trunc make each row replace the file's contents exactly, with no leftover bytes
    // from the row before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << row.bytes;
    auto digest = sha1_file(file);
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, row.sha1);
  }
  auto missing = sha1_file(dir.path() / "nada");
  ASSERT_FALSE(missing.ok());
  // A missing file fails with the system's text for no_such_file_or_directory; it does not return
  // a digest.
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace mirelo
