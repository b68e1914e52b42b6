/*
 * Tests the subtitle commands. transcribe runs the whisper-cli found in the settings' tools folder
 * and streams progress fractions to a sink. pick_subtitles reads the one file a shell picker
 * returns. subtitle_status reports whether the engine and the model are regular files. The fake
 * engines are shell scripts that record their arguments and niceness beside themselves so a test
 * can compare them, while the RealEngine tests run only when the build produced a whisper-cli.
 * Each test builds its own TestApp, and most end by checking that the app's operation and
 * child-pid tables are empty again, so every outcome must clear them: success, failure, no output,
 * refusal or cancel.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/files.h"
#include "commands/subtitles.h"
#include "support/patience.h"
#include "support/node_child.h"
#include "support/service_double.h"
#include "support/fake_shell.h"
#include "support/recording_sink.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::RecordingSink;
using testing::TempDir;
using testing::TestApp;
using testing::read_file;

// A missing file leaves the stream failed, so the loop never runs and the result is empty; getline
// drops each newline.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls every 10 ms until the deadline. Requiring a non-empty file keeps the caller from reading a
// file the shell has created but not yet written.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = testing::kPatience) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A fake whisper-cli in a folder of its own: a shell script that writes its arguments and its
// niceness beside itself, then runs `body` with OUT set to the output path it was given.
struct FakeEngine {
  // Holds the script and the args.txt, nice.txt and pid.txt it writes; all of them go when the
  // FakeEngine goes.
  TempDir dir;
  // The preamble finds the argument after -of and appends .vtt, so "-of /w/job/audio/es" sets OUT
  // to /w/job/audio/es.vtt, the same file the host expects. args.txt gets one argument per line.
  explicit FakeEngine(const std::string& body) {
    fs::path path = dir.path() / "whisper-cli";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "here=$(dirname \"$0\")\n"
                        << "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                        << "nice > \"$here/nice.txt\"\n"
                        << "OUT=; prev=; for a in \"$@\"; do [ \"$prev\" = -of ] && OUT=\"$a.vtt\"; prev=$a; done\n"
                        << body << "\n";
    // Without the execute bit the host could not start the script.
    fs::permissions(path, fs::perms::owner_all);
  }
  // Only tools_dir is set, so the app looks for whisper-cli in this script's folder and keeps
  // every other setting at its default.
  Settings settings() const {
    Settings s;
    s.tools_dir = dir.path();
    return s;
  }
  fs::path file(const std::string& name) const { return dir.path() / name; }
};

// The smallest successful run: a WEBVTT header in the expected file and exit status zero.
constexpr const char* kWritesVtt = "printf 'WEBVTT\\n\\n' > \"$OUT\"; exit 0";

struct Paths {
  std::string wav, base;
};
// Makes job/audio under the work folder and a wav file holding only the RIFF tag, which the fake
// engines never read. The base has no extension; the engine adds .vtt.
Paths work_paths(const App& app) {
  fs::create_directories(app.work_dir() / "job" / "audio");
  fs::path wav = app.work_dir() / "job" / "audio" / "audio.wav";
  std::ofstream(wav) << "RIFF";
  return {wav.string(), (app.work_dir() / "job" / "audio" / "es").string()};
}

// The default hint is a JSON null, not discarded, so by default the call carries "hint": null;
// only an explicitly discarded value leaves the key out. opId is the name cancel_op uses.
Json transcribe_args(const Paths& p, const std::string& op_id = "1-1", Json hint = Json()) {
  Json args = {{"wavPath", p.wav}, {"outBase", p.base}};
  if (!hint.is_discarded()) args["hint"] = hint;
  args["onProgress"] = "__CHANNEL__:3";
  args["opId"] = op_id;
  return args;
}

// Each call gets a fresh sink unless the test passes one whose messages it will inspect.
Reply transcribe_call(App& app, Json args, std::shared_ptr<RecordingSink> sink = nullptr) {
  if (!sink) sink = std::make_shared<RecordingSink>();
  auto result = call(app, "transcribe", std::move(args), {}, sink);
  EXPECT_TRUE(result.routed);
  return result.reply;
}

// Both tables must be empty after every finished call, so a later call can reuse the same opId.
void expect_tables_empty(const App& app) {
  EXPECT_EQ(app.operations.size(), 0u);
  EXPECT_EQ(app.child_pids.size(), 0u);
}

// Integer half of the online count with a floor of one (3 gives 1, 1 gives 1). Zero or -1, as from
// a failed sysconf, gives 2.
TEST(EngineThreads, HalfTheProcessorsAtLeastOneAndTwoWhenUnknown) {
  const std::vector<std::pair<long, int>> cases = {{8, 4}, {3, 1}, {1, 1}, {16, 8}, {0, 2}, {-1, 2}};
  for (auto [online, threads] : cases) EXPECT_EQ(engine_threads(online), threads) << online;
}

// The percentage after "progress =" is divided by 100 and capped at 1: "150%" gives 1.0 and "5%%"
// gives 0.05. Non-breaking and ideographic spaces around the number are skipped. A colon instead
// of " =", a split number, text, infinity, NaN or an overflowing value gives no fraction.
TEST(ProgressFraction, ReadsTheNumberAfterTheMarker) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"whisper_print_progress_callback: progress =  50%", 0.5},
      {"progress = 100 %", 1.0},
      {"progress = 150%", 1.0},
      {"progress = 5%%", 0.05},
      {"x progress = \u00A012.5%\u3000", 0.125},
      {"progress = abc", std::nullopt},
      {"progress = inf%", std::nullopt},
      {"progress = nan", std::nullopt},
      {"progress = 1e999%", std::nullopt},
      {"progress = ", std::nullopt},
      {"progress = 5 0%", std::nullopt},
      {"progress: 50%", std::nullopt},
  };
  // Presence must match first, so a wrong nullopt fails before the value is read.
  for (const auto& [line, fraction] : cases) {
    auto got = progress_fraction(line);
    ASSERT_EQ(got.has_value(), fraction.has_value()) << line;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *fraction) << line;
      EXPECT_TRUE(std::isfinite(*got));
    }
  }
}

// The expected list repeats the host's own threads rule for this machine's online processor count,
// so it matches wherever the test runs.
TEST(Transcribe, GivesTheEngineItsArgumentsAtNicenessFifteen) {
  FakeEngine engine(kWritesVtt);
  TestApp t(engine.settings());
  Paths p = work_paths(*t.app);
  const std::string threads = std::to_string(engine_threads(sysconf(_SC_NPROCESSORS_ONLN)));
  const std::vector<std::string> base = {"-m", (t.app->data_dir / "models" / "ggml-base.bin").string(),
                                         "-f", p.wav, "-ml", "1", "-sow", "-l", "es", "-ovtt", "-pp",
                                         "-t", threads, "-of", p.base};
  struct Case {
    Json hint;  // discarded: the key is left out
    std::vector<std::string> extra;
  };
  // A discarded hint, a null hint and an empty string add nothing; only non-empty text adds
  // --prompt with that text.
  const std::vector<Case> cases = {
      {Json(Json::value_t::discarded), {}},
      {Json(nullptr), {}},
      {Json(""), {}},
      {Json("Mirelo, estudio y subtítulos"), {"--prompt", "Mirelo, estudio y subtítulos"}},
  };
  // getpriority can return -1 as a real niceness, so errno is cleared first. The child's expected
  // niceness is this process's plus 15, capped at 19: 0 gives 15, and 10 gives 19.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  // Every case reuses opId "2-1", which works only because each finished call leaves the operation
  // table empty.
  for (const auto& c : cases) {
    Reply reply = transcribe_call(*t.app, transcribe_args(p, "2-1", c.hint));
    ASSERT_FALSE(reply.is_error()) << reply.error;
    EXPECT_TRUE(reply.json.is_null());
    auto expected = base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(read_lines(engine.file("args.txt")), expected) << c.hint.dump();
    EXPECT_EQ(read_file(engine.file("nice.txt")), std::to_string(std::min(own + 15, 19)) + "\n");
    expect_tables_empty(*t.app);
  }
}

// The script exits 4. Only parsable markers become messages: 50%, 100 % before a CRLF, and 150%
// capped at 1.0. Lines carrying the marker, parsable or not, are never quoted as the last line, so
// the error quotes "cargando".
TEST(Transcribe, SendsProgressFractionsAndKeepsNoMarkerLineAsTheLast) {
  FakeEngine engine(R"(printf 'cargando\n' >&2
printf 'whisper_print_progress_callback: progress =  50%%\n' >&2
printf 'progress = 100 %%\r\n' >&2
printf 'progress = 150%%\n' >&2
printf 'progress = nada\n' >&2
printf 'progress = inf%%\n' >&2
printf 'progress = nan\n' >&2
exit 4)");
  TestApp t(engine.settings());
  Paths p = work_paths(*t.app);
  auto sink = std::make_shared<RecordingSink>();
  Reply reply = transcribe_call(*t.app, transcribe_args(p), sink);
  EXPECT_EQ(reply.error, std::string(kEngineFailed) + "cargando");
  EXPECT_EQ(sink->messages(), (std::vector<Json>{0.5, 1.0, 1.0}));
  expect_tables_empty(*t.app);
}

// The quote takes the last stderr line's first 200 characters, not bytes. 300 'a' become 200, and
// 300 two-byte "á" become 200 of them (400 bytes) even with no final newline. A trailing empty
// line makes the quote empty. A run killed by a signal still fails, and the output it had begun is
// removed.
TEST(Transcribe, AFailureQuotesTheFirst200CharactersOfTheLastLine) {
  const std::string a300(300, 'a');
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "á";
  std::string accented200;
  for (int i = 0; i < 200; ++i) accented200 += "á";
  struct Case {
    std::string script;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"printf 'primera\\nsegunda línea\\n' >&2; exit 1", "segunda línea"},
      {"printf '" + a300 + "\\n' >&2; exit 1", std::string(200, 'a')},
      {"printf '" + accented + "' >&2; exit 2", accented200},
      {"printf 'texto\\n\\n' >&2; exit 1", ""},
      {"printf 'sin fin\\n' >&2; printf 'x' > \"$OUT\"; kill -9 $$", "sin fin"},
  };
  for (const auto& c : cases) {
    FakeEngine engine(c.script);
    TestApp t(engine.settings());
    Paths p = work_paths(*t.app);
    Reply reply = transcribe_call(*t.app, transcribe_args(p));
    EXPECT_EQ(reply.error, kEngineFailed + c.text) << c.script.substr(0, 60);
    EXPECT_FALSE(fs::exists(p.base + ".vtt")) << "a failed run leaves no output";
    expect_tables_empty(*t.app);
  }
}

// Exit status zero without a file is its own error. The stale .vtt written beforehand is gone
// afterwards, so its presence is never taken as success.
TEST(Transcribe, AnEngineThatEndsWellWithoutItsFileFails) {
  FakeEngine engine("exit 0");
  TestApp t(engine.settings());
  Paths p = work_paths(*t.app);
  // Nor does a file from an earlier run pass for this run's output.
  std::ofstream(p.base + ".vtt") << "WEBVTT\n\nviejo\n";
  EXPECT_EQ(transcribe_call(*t.app, transcribe_args(p)).error, kEngineNoOutput);
  EXPECT_FALSE(fs::exists(p.base + ".vtt"));
  expect_tables_empty(*t.app);
}

// exec replaces the shell with sleep under the same pid, so pid.txt names the process that must
// die.
TEST(Transcribe, CancelKillsTheEngineAndLeavesNothing) {
  // Left alone the engine runs ten minutes: an answer within the patience is the cancel's.
  FakeEngine engine("printf 'WEBVTT\\n' > \"$OUT\"; echo $$ > \"$here/pid.txt\"; exec sleep 600");
  TestApp t(engine.settings());
  Paths p = work_paths(*t.app);
  // The call blocks until the engine ends, so it runs on another thread while this one cancels it.
  auto pending = std::async(std::launch::async, [&] { return transcribe_call(*t.app, transcribe_args(p, "7-1")); });
  ASSERT_TRUE(wait_for_file(engine.file("pid.txt")));
  const pid_t pid = std::stoi(read_file(engine.file("pid.txt")));
  // While the engine runs, the app holds both its pid and opId "7-1".
  EXPECT_TRUE(t.app->child_pids.contains(static_cast<std::uint32_t>(pid)));
  EXPECT_TRUE(t.app->operations.contains("7-1"));

  // The cancel itself replies without error, separately from the cancelled transcribe's
  // "Cancelado".
  ASSERT_FALSE(call(*t.app, "cancel_op", Json{{"opId", "7-1"}}).reply.is_error());
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready) << "the cancel was not seen";
  Reply reply = pending.get();
  EXPECT_EQ(reply.error, "Cancelado");
  // A zombie would still answer signal 0, so ESRCH shows the child was both killed and waited for.
  EXPECT_EQ(kill(pid, 0), -1) << "the engine is gone and reaped";
  EXPECT_EQ(errno, ESRCH);
  expect_tables_empty(*t.app);
  EXPECT_FALSE(fs::exists(p.base + ".vtt"));
}

// Covers an absolute wav path, an absolute base and a base that climbs out of the work folder
// through "..". The last case shows the check resolves ".." rather than comparing text prefixes.
// No args.txt means the engine never started.
TEST(Transcribe, RefusesPathsOutsideTheWorkFolderBeforeAnythingStarts) {
  FakeEngine engine(kWritesVtt);
  TestApp t(engine.settings());
  Paths p = work_paths(*t.app);
  for (auto [wav, base] : {std::pair{std::string("/tmp/audio.wav"), p.base}, std::pair{p.wav, std::string("/tmp/es")},
                           std::pair{p.wav, (t.app->work_dir() / ".." / "es").string()}}) {
    Reply reply = transcribe_call(*t.app, transcribe_args({wav, base}));
    EXPECT_EQ(reply.error, kOutsideWork) << wav << " " << base;
  }
  EXPECT_FALSE(fs::exists(engine.file("args.txt")));
  expect_tables_empty(*t.app);
}

// The engine is tools/whisper-cli and the model is models/ggml-base.bin under the data folder.
// Contents are not checked: a one-line script and four bytes pass.
TEST(SubtitleStatus, TellsWhetherEngineAndModelAreRegularFiles) {
  TempDir tools;
  Settings s;
  s.tools_dir = tools.path();
  TestApp t(s);
  fs::path model = t.app->data_dir / "models" / "ggml-base.bin";
  auto status = [&] { return call(*t.app, "subtitle_status").reply.json.dump(); };

  EXPECT_EQ(status(), R"({"engine":false,"model":false})");
  Paths p = work_paths(*t.app);
  // With no engine, transcribe fails with kNoEngine and registers nothing.
  EXPECT_EQ(transcribe_call(*t.app, transcribe_args(p)).error, kNoEngine);
  expect_tables_empty(*t.app);

  fs::create_directories(tools.path() / "whisper-cli");  // a folder is no engine
  fs::create_directories(model);                        // nor is a folder a model
  EXPECT_EQ(status(), R"({"engine":false,"model":false})");

  fs::remove(tools.path() / "whisper-cli");
  fs::remove(model);
  std::ofstream(tools.path() / "engine-file") << "#!/bin/sh\n";
  // The status follows links, so a link to a regular file counts as an engine.
  fs::create_symlink(tools.path() / "engine-file", tools.path() / "whisper-cli");  // links are followed
  std::ofstream(model) << "ggml";
  EXPECT_EQ(status(), R"({"engine":true,"model":true})");
}

using testing::FakeShell;

// A null shell stands for having no window to show a picker from.
Reply pick_subtitles_call(App& app, Shell* shell) {
  auto result = call(app, "pick_subtitles", Json::object(), {}, nullptr, shell);
  EXPECT_TRUE(result.routed);
  return result.reply;
}

// The picker may answer with a plain path, a file URL whose space and í are percent-encoded, or a
// symlink; each yields the file's exact text. Every call makes a single request for one file, not
// a folder, filtered by a bracket pattern that matches any case of "vtt".
TEST(PickSubtitles, AsksForOneVttFileAndRepliesItsText) {
  TestApp t;
  TempDir dir;
  const std::string text = "WEBVTT\n\n00:00.000 --> 00:01.500\nAcción, señor\n";
  std::ofstream(dir.path() / "mis subtítulos.vtt", std::ios::binary) << text;
  fs::create_symlink(dir.path() / "mis subtítulos.vtt", dir.path() / "enlace.vtt");

  for (const std::string& entry : {(dir.path() / "mis subtítulos.vtt").string(),
                                  "file://" + dir.path().string() + "/mis%20subt%C3%ADtulos.vtt",
                                  (dir.path() / "enlace.vtt").string()}) {
    FakeShell picker({entry});
    Reply reply = pick_subtitles_call(*t.app, &picker);
    ASSERT_FALSE(reply.is_error()) << entry << ": " << reply.error;
    EXPECT_EQ(reply.json, Json(text)) << entry;
    ASSERT_EQ(picker.requests.size(), 1u);
    const PickRequest& request = picker.requests[0];
    EXPECT_FALSE(request.multiple);
    EXPECT_FALSE(request.folder);
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "Subtítulos WebVTT");
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.[vV][tT][tT]"});
  }
}

// An empty selection and a missing shell both reply null without error; only the first asks the
// picker.
TEST(PickSubtitles, CancelOrNoWindowRepliesNull) {
  TestApp t;
  FakeShell cancelled({});
  Reply reply = pick_subtitles_call(*t.app, &cancelled);
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_TRUE(reply.json.is_null());
  EXPECT_EQ(cancelled.requests.size(), 1u);
  reply = pick_subtitles_call(*t.app, nullptr);
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_TRUE(reply.json.is_null());
}

// The limit is inclusive: a file of exactly kSubtitlesLimit bytes comes back whole, and one byte
// more is refused. An empty file returns an empty string, not null.
TEST(PickSubtitles, AllowsExactlyTheLimitAndRefusesOneByteMore) {
  TestApp t;
  TempDir dir;
  struct Case {
    std::uint64_t size;
    const char* error;  // null: the text comes back whole
  };
  for (const Case& c : {Case{0, nullptr}, Case{kSubtitlesLimit, nullptr}, Case{kSubtitlesLimit + 1, kSubtitlesTooLarge},
                        Case{2 * kSubtitlesLimit, kSubtitlesTooLarge}}) {
    fs::path path = dir.path() / ("s" + std::to_string(c.size) + ".vtt");
    std::ofstream(path, std::ios::binary) << std::string(c.size, 'a');
    FakeShell picker({path.string()});
    Reply reply = pick_subtitles_call(*t.app, &picker);
    if (c.error) {
      EXPECT_EQ(reply.error, c.error) << c.size;
    } else {
      ASSERT_FALSE(reply.is_error()) << c.size << ": " << reply.error;
      EXPECT_EQ(reply.json.get<std::string>().size(), c.size);
    }
  }
}

// A folder, a FIFO, /dev/zero and /dev/null all get the same reply as Latin-1 text,
// kSubtitlesNotUtf8. A missing file, or a path through a file, names only the last component.
// Other open failures give the system's text, and a file URL with a host is refused as not local.
TEST(PickSubtitles, ReadsRegularFilesOnlyAndNamesEveryOtherFailure) {
  TestApp t;
  TempDir dir;
  fs::create_directories(dir.path() / "carpeta.vtt");
  const fs::path fifo = dir.path() / "tubo.vtt";
  // The FIFO has no writer, so a blocking open for reading would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir.path() / "latin1.vtt", std::ios::binary) << "WEBVTT\n\nAcci\xF3n\n";
  // A link to itself makes any open fail with ELOOP.
  fs::create_symlink(dir.path() / "bucle.vtt", dir.path() / "bucle.vtt");

  struct Case {
    std::string entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(dir.path() / "carpeta.vtt").string(), kSubtitlesNotUtf8},
      // Opening a FIFO for reading would wait for a writer that never comes.
      {fifo.string(), kSubtitlesNotUtf8},
      // Devices: one that never ends and one that is always empty.
      {"/dev/zero", kSubtitlesNotUtf8},
      {"/dev/null", kSubtitlesNotUtf8},
      {(dir.path() / "latin1.vtt").string(), kSubtitlesNotUtf8},
      {(dir.path() / "no existe.vtt").string(), "No se encontró no existe.vtt"},
      {(dir.path() / "latin1.vtt" / "dentro.vtt").string(), "No se encontró dentro.vtt"},
      // Any other failure to open is the system's own text.
      {(dir.path() / "bucle.vtt").string(), std::strerror(ELOOP)},
      {"file://servidor/compartido/s.vtt", kSubtitlesNotLocal},
  };
  for (const Case& c : cases) {
    FakeShell picker({c.entry});
    Reply reply = pick_subtitles_call(*t.app, &picker);
    EXPECT_EQ(reply.error, c.error) << c.entry;
  }
  // Should a read still be waiting on the FIFO, a writer lets it go so the test can end.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
}

// ---- The real engine, built by this build, with a tiny model made here. ----

// 16 kHz mono 16-bit PCM: a tone of the given length.
void write_wav(const fs::path& path, double seconds) {
  // Writes a 44-byte header and then the samples. For 2.0 s that is 32000 samples, 64000 data
  // bytes and a RIFF size of 64036.
  const std::uint32_t rate = 16000;
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + samples * 2);
  out << "WAVEfmt ";
  // fmt chunk: 16 bytes long, PCM (1), one channel, 16000 samples a second, 32000 bytes a second,
  // 2-byte frames of 16 bits.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(samples * 2);
  // A sine of amplitude 8000, about 37 samples a cycle, so roughly 430 Hz at this rate.
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.17))));
}

// Skips each test when the build folder has no whisper-cli, and otherwise points tools_dir at that
// folder. The two variables are set for the whole process and stay set after the test.
class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(fs::path(MIRELO_BUILD_DIR) / "whisper-cli")) {
      GTEST_SKIP() << "this build has no whisper-cli (no whisper.cpp sources in node_modules)";
    }
    // Without these, a busy machine makes a short run spin for many seconds.
    setenv("OMP_WAIT_POLICY", "passive", 1);
    setenv("GGML_NO_BACKTRACE", "1", 1);
    s.tools_dir = MIRELO_BUILD_DIR;
  }
  Settings s;
};

// The node script writes a model that yields the given words. The test then checks they appear in
// order, each on its own line after a space. Moving `at` past each match makes a word found before
// the previous one fail.
TEST_F(RealEngine, WritesTheDesignedWordsAsOneCuePerWord) {
  TestApp t(s);
  fs::path model = t.app->data_dir / "models" / "ggml-base.bin";
  fs::create_directories(model.parent_path());
  const std::string generate = "node '" + (testing::repo_dir() / "tests" / "support" / "tiny-model.js").string() +
                               "' '" + model.string() + "' Hola a todos desde Mirelo";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  EXPECT_EQ(call(*t.app, "subtitle_status").reply.json.dump(), R"({"engine":true,"model":true})");

  Paths p = work_paths(*t.app);
  write_wav(p.wav, 2.0);
  auto sink = std::make_shared<RecordingSink>();
  auto started = std::chrono::steady_clock::now();
  Reply reply = transcribe_call(*t.app, transcribe_args(p, "9-1", "Mirelo"), sink);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.is_error()) << reply.error;
  // The engine's speed is the benchmark's; here, what it writes.
  std::printf("the engine took %.1f s\n", std::chrono::duration<double>(took).count());

  std::string vtt = read_file(p.base + ".vtt");
  ASSERT_EQ(vtt.rfind("WEBVTT\n", 0), 0u) << vtt;
  std::size_t at = 0;
  for (const char* word : {"\n Hola\n", "\n a\n", "\n todos\n", "\n desde\n", "\n Mirelo\n"}) {
    std::size_t found = vtt.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " in order in:\n" << vtt;
    at = found + 1;
  }
  // Every progress message must be a finite number no greater than 1, and the last must be exactly
  // 1.0.
  auto progress = sink->messages();
  ASSERT_FALSE(progress.empty());
  for (const auto& value : progress) {
    ASSERT_TRUE(value.is_number());
    EXPECT_TRUE(std::isfinite(value.get<double>()));
    EXPECT_LE(value.get<double>(), 1.0);
  }
  EXPECT_EQ(progress.back(), 1.0);
  expect_tables_empty(*t.app);
}

// With no model file, the error quotes the engine's own last line, and no .vtt is left.
TEST_F(RealEngine, AMissingModelFailsWithTheEnginesLastWords) {
  TestApp t(s);
  Paths p = work_paths(*t.app);
  write_wav(p.wav, 1.0);
  Reply reply = transcribe_call(*t.app, transcribe_args(p));
  EXPECT_EQ(reply.error, std::string(kEngineFailed) + "error: failed to initialize whisper context");
  EXPECT_FALSE(fs::exists(p.base + ".vtt"));
  expect_tables_empty(*t.app);
}

// The model is absent until download_model runs and present after it. Distinct opIds keep the two
// operations apart.
TEST_F(RealEngine, TranscribesWithTheModelDownloadedFromTheService) {
  // The double serves the tiny model; the host downloads it over loopback HTTPS, checks its
  // SHA-1 and puts it where the engine looks.
  testing::ServiceDouble service({"--speech-model"});
  Settings settings = service.settings();
  settings.tools_dir = s.tools_dir;
  settings.model_url = service.origin() + service.info()["modelPath"].get<std::string>();
  settings.model_sha1 = service.info()["modelSha1"];
  TestApp t(settings);
  // Before the download the engine is found but the model is not.
  EXPECT_EQ(call(*t.app, "subtitle_status").reply.json.dump(), R"({"engine":true,"model":false})");
  auto download = call(*t.app, "download_model", Json{{"onProgress", "__CHANNEL__:3"}, {"opId", "1-1"}}, {},
                       std::make_shared<RecordingSink>());
  ASSERT_FALSE(download.reply.is_error()) << download.reply.error;
  EXPECT_EQ(call(*t.app, "subtitle_status").reply.json.dump(), R"({"engine":true,"model":true})");

  Paths p = work_paths(*t.app);
  write_wav(p.wav, 1.5);
  Reply reply = transcribe_call(*t.app, transcribe_args(p, "2-2"));
  ASSERT_FALSE(reply.is_error()) << reply.error;
  std::string vtt = read_file(p.base + ".vtt");
  EXPECT_NE(vtt.find("\n Hola\n"), std::string::npos) << vtt;
  EXPECT_NE(vtt.find("\n Mirelo\n"), std::string::npos) << vtt;
  expect_tables_empty(*t.app);
}

}  // namespace
}  // namespace mirelo
