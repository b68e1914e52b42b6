// Stands in for the host in the children's death test: one real run_tool call, dispatched as the
// window dispatches it (a task on a thread of its own), runs ffmpeg from the folder given as the
// first argument. It prints ffmpeg's process id on a line and then waits to be killed.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/patience.h"
#include "support/test_app.h"

namespace {

class NoChannels : public mirelo::ChannelSink {
 public:
  void send(std::uint64_t, mirelo::Json) override {}
};

// The first child of any of this process's threads, once it runs ffmpeg (until its exec it is
// a copy of this program).
pid_t ffmpeg_child() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
    if (children >> found) break;
    found = -1;
  }
  closedir(tasks);
  std::string name;
  if (found > 0) std::ifstream("/proc/" + std::to_string(found) + "/comm") >> name;
  return name == "ffmpeg" ? found : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The test's "crash" leaves no core file behind.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  mirelo::Settings settings;
  settings.tools_dir = argv[1];
  mirelo::testing::TestApp t(settings);
  mirelo::Call call;
  call.name = "run_tool";
  // Read at its own pace, a minute of video keeps ffmpeg busy and almost idle.
  call.payload = mirelo::Json{{"tool", "ffmpeg"},
                              {"args", {"-hide_banner", "-nostats", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                        "testsrc=d=60:r=5:s=32x24", "-f", "null", "-"}},
                              {"stream", false},
                              {"onLine", "__CHANNEL__:1"},
                              {"opId", "1-1"}};
  call.channels = std::make_shared<NoChannels>();
  call.reply = [](mirelo::Reply reply) {
    std::fprintf(stderr, "run_tool ended early: %s %s\n", reply.error.c_str(), reply.json.dump().c_str());
    _exit(3);
  };
  if (!mirelo::dispatch_command(*t.app, std::move(call))) return 4;

  auto until = std::chrono::steady_clock::now() + mirelo::testing::kPatience;
  pid_t child = -1;
  while ((child = ffmpeg_child()) < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (child < 0) return 5;
  std::printf("%d\n", static_cast<int>(child));
  std::fflush(stdout);
  for (;;) pause();
}
