// Test builds only: the command router driven through standard input and output, so that tests
// run the page's platform on the real commands, without a window. One JSON object a line:
//   in:  {"id":N,"cmd":"<name>","args":{...}}
//        {"id":N,"cmd":"put_bytes","length":L,"headers":{...}} then L bytes   (a raw-byte call:
//        the body follows its line as it is, as the window's bridge carries it)
//   out: {"channel":C,"message":M}      a call's messages come before its reply
//        {"id":N,"ok":V}  {"id":N,"bytes":"<base64>"}  {"id":N,"error":"<text>"}
// Calls are routed as the window's bridge routes them: in place on the reading thread, tasks
// on threads of their own, so several run at once. There is no window: pickers answer as if
// the person cancelled. At the end of input the calls still running are answered, then the
// pipe ends; SIGTERM or SIGINT stops the programs still running and ends it at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/calls.h"
#include "core/operations.h"
#include "core/router.h"
#include "core/settings.h"
#include "core/unique_fd.h"
#include "net/http_client.h"

namespace {

using mirelo::Bytes;
using mirelo::Json;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 text of `bytes` to `out`.
void append_base64(std::string& out, const Bytes& bytes) {
  std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

// Whole lines to the protocol's descriptor, one writer at a time.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void line(std::string text) {
    text += '\n';
    std::lock_guard lock(mutex_);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t written = ::write(fd_.get(), data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) std::_Exit(1);  // the reader is gone
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }

 private:
  mirelo::UniqueFd fd_;
  std::mutex mutex_;
};

// Channel messages are written at once, from the thread that sends them: a command's messages
// are out before the reply it gives afterwards, and each channel keeps its order.
class LineChannels : public mirelo::ChannelSink {
 public:
  explicit LineChannels(std::shared_ptr<Output> out) : out_(std::move(out)) {}
  void send(std::uint64_t channel_id, Json message) override {
    Json line = Json::object();
    line["channel"] = channel_id;
    line["message"] = std::move(message);
    out_->line(mirelo::to_json_text(line));
  }

 private:
  std::shared_ptr<Output> out_;
};

// Calls sent and not yet answered.
class Running {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

std::string reply_line(const Json& id, mirelo::Reply reply) {
  if (reply.kind == mirelo::Reply::Kind::Bytes) {
    // Base64 needs no escaping: written as it is, not through the JSON writer (a segment is
    // megabytes), into a text sized once for the whole line and its newline, so it is never
    // copied again on its way out.
    std::string line = "{\"id\":" + mirelo::to_json_text(id) + ",\"bytes\":\"";
    line.reserve(line.size() + (reply.bytes.size() + 2) / 3 * 4 + 3);
    append_base64(line, reply.bytes);
    line += "\"}";
    return line;
  }
  Json line = Json::object();
  line["id"] = id;
  if (reply.kind == mirelo::Reply::Kind::Json) line["ok"] = std::move(reply.json);
  else line["error"] = std::move(reply.error);
  return mirelo::to_json_text(line);
}

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

// A stop signal ends the programs the commands started, then the pipe.
void watch_stop_signals(mirelo::App& app) {
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
  std::thread([&app] {
    char byte;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    mirelo::kill_children(app);
    std::_Exit(0);
  }).detach();
}

}  // namespace

int main() {
  // The protocol keeps standard output to itself: anything else printed goes to standard error.
  int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 101;
  auto out = std::make_shared<Output>(protocol);

  // The same record the application makes, from the same settings and environment.
  auto made = mirelo::setup_app(mirelo::load_settings(), mirelo::read_home_environment(),
                                mirelo::read_proxy_environment());
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 101;
  }
  // Lives until the process ends: detached tasks may still hold it.
  mirelo::App& app = *made->release();
  watch_stop_signals(app);

  auto channels = std::make_shared<LineChannels>(out);
  auto running = std::make_shared<Running>();
  std::ios::sync_with_stdio(false);
  for (std::string text; std::getline(std::cin, text);) {
    if (text.empty()) continue;
    Json line = Json::parse(text, nullptr, false);
    Json id = line.is_object() && line.contains("id") ? line["id"] : Json(nullptr);
    auto refuse = [&](const std::string& error) { out->line(reply_line(id, mirelo::Reply::failure(error))); };
    if (!line.is_object() || !line.contains("cmd") || !line["cmd"].is_string()) {
      refuse("a call is one JSON object with \"id\" and \"cmd\"");
      continue;
    }

    mirelo::Call call;
    call.name = line["cmd"].get<std::string>();
    if (auto length = line.find("length"); length != line.end()) {
      if (!length->is_number_unsigned()) {
        refuse("invalid body length for command " + call.name);
        continue;
      }
      Bytes body(length->get<std::size_t>());
      std::cin.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
      if (static_cast<std::size_t>(std::cin.gcount()) != body.size()) {
        refuse("the body of command " + call.name + " ended early");
        break;
      }
      call.payload = std::move(body);
    } else if (auto args = line.find("args"); args != line.end()) {
      call.payload = std::move(*args);
    }
    if (auto headers = line.find("headers"); headers != line.end()) call.headers = mirelo::call_headers(*headers);
    call.channels = channels;
    call.reply = [out, running, id](mirelo::Reply reply) {
      out->line(reply_line(id, std::move(reply)));
      running->finish();
    };
    running->start();
    mirelo::route_call(app, std::move(call));
  }
  running->wait_idle();
  std::_Exit(0);
}
