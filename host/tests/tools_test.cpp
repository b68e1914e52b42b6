/*
 * Tests run_tool by writing small shell scripts named ffmpeg or ffprobe into a temporary folder,
 * pointing a TestApp's Settings at that folder, and calling run_tool through the router. The
 * checks cover the reply's code, stdout and stderr, the lines streamed to a RecordingSink, and
 * whether operations and child_pids are empty once the reply is in. Further tests cover how
 * arguments pass, how much stderr is kept, the data-size limit set for ffprobe, exit codes and
 * signals, refused tool names, cancellation, floods of invalid text, tool_path's default, and one
 * run of the real tools from the build folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/tools.h"
#include "support/recording_sink.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::RecordingSink;
using testing::TempDir;
using testing::TestApp;


// A folder of fake tools: small shell scripts named like the real ones.
struct FakeTools {
  TempDir dir;
  void write(const std::string& name, const std::string& body) {
    fs::path path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all replaces the mode with read, write and execute for the owner, so the script can be
    // executed as a tool.
    fs::permissions(path, fs::perms::owner_all);
  }
  Settings settings() const {
    Settings s;
    s.tools_dir = dir.path();
    return s;
  }
};

Json tool_args(const std::string& tool, bool stream, const std::string& op_id = "1-1",
               std::vector<std::string> args = {}) {
  // onLine names channel 7 in the "__CHANNEL__:7" form; with stream true, stdout lines go to that
  // channel and not into the reply. opId defaults to "1-1" for tests that never cancel.
  return Json{{"tool", tool}, {"args", args}, {"stream", stream}, {"onLine", "__CHANNEL__:7"}, {"opId", op_id}};
}

Reply run_tool_call(App& app, Json args, std::shared_ptr<ChannelSink> sink = nullptr) {
  // A sink is always passed, so streamed lines have somewhere to go even when the test does not
  // look at them.
  if (!sink) sink = std::make_shared<RecordingSink>();
  auto result = call(app, "run_tool", std::move(args), {}, sink);
  EXPECT_TRUE(result.routed);
  return result.reply;
}

TEST(RunTool, StreamsLinesOrCollectsTheWholeOutput) {
  FakeTools tools;
  // Standard output is "a\r\nb\nc", whose last line has no line end; standard error is "warn".
  tools.write("ffmpeg", R"(printf 'a\r\nb\nc'; printf 'warn' >&2; exit 0)");
  TestApp t(tools.settings());

  auto streamed = std::make_shared<RecordingSink>();
  Reply reply = run_tool_call(*t.app, tool_args("ffmpeg", true), streamed);
  ASSERT_FALSE(reply.is_error()) << reply.error;
  // While streaming, stdout in the reply is empty because every line went to the channel, but
  // stderr is still collected.
  EXPECT_EQ(reply.json.dump(), R"({"code":0,"stdout":"","stderr":"warn"})");
  // The unended last line "c" is still sent once the output ends, and "\r\n" is taken off as a
  // whole.
  EXPECT_EQ(streamed->messages(), (std::vector<Json>{"a", "b", "c"}));

  // A lone "\r" is no line end: only "\n" or "\r\n" is taken off.
  tools.write("ffprobe", R"(printf 'x\r\ny\r')");
  auto unended = std::make_shared<RecordingSink>();
  ASSERT_FALSE(run_tool_call(*t.app, tool_args("ffprobe", true), unended).is_error());
  EXPECT_EQ(unended->messages(), (std::vector<Json>{"x", "y\r"}));

  auto quiet = std::make_shared<RecordingSink>();
  reply = run_tool_call(*t.app, tool_args("ffmpeg", false), quiet);
  EXPECT_EQ(reply.json.dump(), R"({"code":0,"stdout":"a\r\nb\nc","stderr":"warn"})");
  EXPECT_TRUE(quiet->messages().empty());
  // Once the reply is in, nothing about the run stays registered.
  EXPECT_EQ(t.app->operations.size(), 0u);
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

TEST(RunTool, ArgumentsArriveExactlyAsGiven) {
  FakeTools tools;
  // Each argument is printed in brackets, so an empty argument shows as [] and any shell expansion
  // or word splitting would change the text.
  tools.write("ffprobe", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
  TestApp t(tools.settings());
  Reply reply = run_tool_call(*t.app, tool_args("ffprobe", false, "1-1", {"a b", "", "$HOME", "*", "'q'"}));
  EXPECT_EQ(reply.json["stdout"], "[a b][][$HOME][*]['q']");
  // An argument with a NUL byte cannot be handed to a program as a C string, so the call is
  // refused with kNulText and nothing is registered.
  reply = run_tool_call(*t.app, tool_args("ffprobe", false, "1-1", {std::string("a\0b", 3)}));
  EXPECT_EQ(reply.error, kNulText);
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST(RunTool, KeepsTheTailOfStandardError) {
  FakeTools tools;
  // $1 bytes of 'x' then one 'Z' on standard error.
  tools.write("ffmpeg", R"(head -c "$1" /dev/zero | tr '\0' x >&2; printf Z >&2)");
  TestApp t(tools.settings());
  for (int size : {19'999, 7'999}) {
    Reply reply = run_tool_call(*t.app, tool_args("ffmpeg", false, "1-1", {std::to_string(size)}));
    std::string err = reply.json["stderr"];
    // Each size plus the trailing Z is compared with kStderrKeep. Above it, only a tail of 4096 to
    // 8192 bytes is expected; otherwise every byte is kept.
    if (size + 1 > static_cast<int>(kStderrKeep)) {
      EXPECT_GE(err.size(), 4096u);
      EXPECT_LE(err.size(), 8192u);
    } else {
      EXPECT_EQ(err.size(), static_cast<std::size_t>(size + 1));
    }
    // In both cases the text ends with Z and has only x before it, so what is kept is the end of
    // the stream and not its start.
    EXPECT_EQ(err.back(), 'Z');
    EXPECT_EQ(err.find_first_not_of('x'), err.size() - 1);
  }
}

// The soft and hard "Max data size" of a /proc/<pid>/limits text: bytes, or "unlimited".
std::pair<std::string, std::string> data_limits(const std::string& text) {
  auto at = text.find("Max data size");
  // Without the line, the whole text is returned as the first value, so a failing comparison shows
  // what the tool printed.
  if (at == std::string::npos) return {text, ""};
  std::istringstream line(text.substr(at + std::strlen("Max data size")));
  std::pair<std::string, std::string> limits;
  // Stream extraction skips the run of blanks, so a line such as "Max data size  unlimited
  // unlimited  bytes" gives {"unlimited", "unlimited"}; the units column is left unread.
  line >> limits.first >> limits.second;
  return limits;
}

TEST(RunTool, FfprobeRunsUnderAMemoryBoundAndFfmpegUnderTheHostsOwn) {
  FakeTools tools;
  tools.write("ffprobe", "cat /proc/self/limits");
  tools.write("ffmpeg", "cat /proc/self/limits");
  TestApp t(tools.settings());
  std::ifstream own("/proc/self/limits");
  // The test process's own limits are the reference for ffmpeg, which is expected to inherit them
  // unchanged.
  std::string host_limits((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());

  std::string bound = std::to_string(kProbeDataLimit);
  // For ffprobe, both the soft and the hard limit must equal kProbeDataLimit.
  EXPECT_EQ(data_limits(run_tool_call(*t.app, tool_args("ffprobe", false)).json["stdout"]), std::pair(bound, bound));
  EXPECT_EQ(data_limits(run_tool_call(*t.app, tool_args("ffmpeg", false)).json["stdout"]), data_limits(host_limits));
}

TEST(RunTool, ExitCodesAndSignals) {
  FakeTools tools;
  tools.write("ffmpeg", "exit 1");
  // The script kills itself with SIGKILL; a death by signal is a reply with code -1, not an error.
  tools.write("ffprobe", "kill -9 $$");
  TestApp t(tools.settings());
  EXPECT_EQ(run_tool_call(*t.app, tool_args("ffmpeg", false)).json["code"], 1);
  EXPECT_EQ(run_tool_call(*t.app, tool_args("ffprobe", false)).json["code"], -1);
}

TEST(RunTool, RefusesOtherToolsAndReportsAMissingOne) {
  FakeTools tools;
  TestApp t(tools.settings());
  // Matching is exact: another case, another tool, a path and the empty name all get kToolRefused.
  for (const char* tool : {"FFMPEG", "ffplay", "sh", "../ffmpeg", ""}) {
    EXPECT_EQ(run_tool_call(*t.app, tool_args(tool, false)).error, kToolRefused) << tool;
  }
  // No script was written this time, so starting ffmpeg fails with ENOENT; op id 9-9 must not
  // remain registered afterwards.
  Reply missing = run_tool_call(*t.app, tool_args("ffmpeg", false, "9-9"));
  EXPECT_EQ(missing.error, std::string("No se pudo iniciar ffmpeg: ") + std::strerror(ENOENT));
  EXPECT_FALSE(t.app->operations.contains("9-9"));
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

TEST(RunTool, CancelKillsTheChildAndLeavesNothingRegistered) {
  FakeTools tools;
  // Left alone the child runs ten minutes: an answer within the patience is the cancel's.
  tools.write("ffmpeg", "echo $$; exec sleep 600");
  TestApp t(tools.settings());
  auto sink = std::make_shared<RecordingSink>();
  // run_tool blocks until the child ends, so it runs on another thread; the script's first
  // streamed line is its own pid.
  auto pending = std::async(std::launch::async, [&] { return run_tool_call(*t.app, tool_args("ffmpeg", true, "5-1"), sink); });
  ASSERT_TRUE(sink->wait_for(1));
  const pid_t pid = std::stoi(sink->messages().front().get<std::string>());
  // While the child runs, both its pid and its op id are registered.
  EXPECT_TRUE(t.app->child_pids.contains(static_cast<std::uint32_t>(pid)));
  EXPECT_TRUE(t.app->operations.contains("5-1"));

  ASSERT_FALSE(call(*t.app, "cancel_op", Json{{"opId", "5-1"}}).reply.is_error());
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready) << "the cancel was not seen";
  Reply reply = pending.get();
  EXPECT_EQ(reply.error, kCancelled);
  // Signal 0 only probes for the process. A zombie would still be found, so ESRCH shows the child
  // was both killed and waited for.
  EXPECT_EQ(kill(pid, 0), -1) << "the child is gone and reaped";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(t.app->operations.size(), 0u);
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

TEST(RunTool, AFloodOfInvalidTextIsReadToItsEnd) {
  FakeTools tools;
  // An invalid line first, then far more than a pipe holds on both streams.
  tools.write("ffmpeg", R"(printf '\377\376\n'; head -c 1000000 /dev/zero | tr '\0' '\377' >&2;
head -c 990000 /dev/zero | tr '\0' a | fold -w 99; exit 3)");
  TestApp t(tools.settings());
  auto sink = std::make_shared<RecordingSink>();
  // Both streams carry far more than a pipe holds. A child blocked on a full pipe would not exit,
  // and then the call would not return.
  Reply reply = run_tool_call(*t.app, tool_args("ffmpeg", true), sink);
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(reply.json["code"], 3);
  auto lines = sink->messages();
  // 990,000 bytes of 'a' folded at 99 columns make 10,000 lines, plus the leading invalid line.
  ASSERT_EQ(lines.size(), 1u + 990000 / 99);
  // Each invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so the two-byte line gives two
  // replacement characters.
  EXPECT_EQ(lines.front(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lines.back(), std::string(99, 'a'));
  std::string err = reply.json["stderr"];
  // Standard error is made only of invalid bytes, so the text that is kept starts with a
  // replacement character too.
  EXPECT_EQ(err.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(ToolPath, NextToTheExecutableUnlessConfigured) {
  TestApp t;
  // Default Settings leave tools_dir unset, so the tool is looked up beside /proc/self/exe, the
  // test binary itself.
  auto path = tool_path(*t.app, "ffprobe");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").parent_path() / "ffprobe");
}

TEST(RunTool, RealFfprobeReadsWhatRealFfmpegMade) {
  // The build places links to ffmpeg and ffprobe next to the application's executable.
  const fs::path build_dir = MIRELO_BUILD_DIR;
  ASSERT_TRUE(fs::exists(build_dir / "ffmpeg")) << build_dir;
  ASSERT_TRUE(fs::exists(build_dir / "ffprobe"));
  Settings settings;
  settings.tools_dir = build_dir;
  TestApp t(settings);
  // The output goes in the app's work folder, which is removed together with the temporary home.
  const std::string out = (t.app->work_dir() / "tiny.mp4").string();
  // lavfi's testsrc makes the input itself: half a second of 64x48 video at 10 frames per second.
  Reply made = run_tool_call(*t.app, tool_args("ffmpeg", true, "1-1",
                                               {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc=duration=0.5:size=64x48:rate=10", "-pix_fmt", "yuv420p",
                                                "-y", out}));
  ASSERT_FALSE(made.is_error()) << made.error;
  ASSERT_EQ(made.json["code"], 0) << made.json["stderr"];
  Reply probed = run_tool_call(*t.app, tool_args("ffprobe", false, "1-2",
                                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=width,height", "-of", "json", out}));
  ASSERT_EQ(probed.json["code"], 0) << probed.json["stderr"];
  // ffprobe's JSON arrives as text in stdout and is parsed here to read the first video stream's
  // size.
  Json info = Json::parse(probed.json["stdout"].get<std::string>());
  EXPECT_EQ(info["streams"][0]["width"], 64);
  EXPECT_EQ(info["streams"][0]["height"], 48);
}

}  // namespace
}  // namespace mirelo
