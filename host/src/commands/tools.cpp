// run_tool: the page builds every ffmpeg and ffprobe command line; the host only runs it.
#include "commands/tools.h"

#include <system_error>

#include "commands/commands.h"
#include "core/app.h"
#include "core/operations.h"
#include "core/process.h"
#include "core/text.h"

namespace mirelo {

namespace {

// Splits standard output into lines at "\n" and drops the line end ("\n" or "\r\n").
class LineSplitter {
 public:
  explicit LineSplitter(const Channel& channel) : channel_(channel) {}

  void feed(std::string_view chunk) {
    for (;;) {
      std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      pending_.append(chunk.substr(0, end));
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      emit();
      chunk.remove_prefix(end + 1);
    }
  }
  // The text after the last line end is a line of its own, kept as written.
  void finish() {
    if (!pending_.empty()) emit();
  }

 private:
  void emit() {
    // A line that is not UTF-8 is mended, not a reason to stop reading: a child whose pipe
    // is no longer read would block for ever.
    channel_.send(Json(to_valid_utf8(pending_)));
    pending_.clear();
  }

  const Channel& channel_;
  std::string pending_;
};

// Keeps the end of standard error in bounded memory.
void append_tail(std::string& tail, std::string_view chunk) {
  while (!chunk.empty()) {
    std::string_view piece = chunk.substr(0, kStderrChunk);
    chunk.remove_prefix(piece.size());
    tail.append(piece);
    if (tail.size() > kStderrKeep) tail.erase(0, tail.size() - kStderrChunk);
  }
}

}  // namespace

Result<std::filesystem::path> tool_path(const App& app, const std::string& tool) {
  if (tool != "ffmpeg" && tool != "ffprobe") return fail(kToolRefused);
  std::filesystem::path dir = app.settings.tools_dir;
  if (dir.empty()) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    dir = self.has_parent_path() ? self.parent_path() : std::filesystem::path(".");
  }
  return dir / tool;
}

Result<Json> run_tool(App& app, const std::string& tool, const std::vector<std::string>& args,
                      bool stream, const Channel& on_line, const std::string& op_id) {
  auto program = tool_path(app, tool);
  if (!program) return fail(program.error());
  for (const auto& arg : args)
    if (has_nul(arg)) return fail(kNulText);

  // Registered before the start, so a cancel sent from here on is never lost.
  OperationScope operation(app, op_id);

  std::string out;
  std::string err;
  LineSplitter lines(on_line);
  ChildHandlers handlers;
  if (stream) {
    handlers.on_stdout = [&](std::string_view chunk) { lines.feed(chunk); };
  } else {
    handlers.on_stdout = [&](std::string_view chunk) { out.append(chunk); };
  }
  handlers.on_stderr = [&](std::string_view chunk) { append_tail(err, chunk); };

  ChildCommand command{*program, args};
  if (tool == "ffprobe") command.data_limit = kProbeDataLimit;
  auto exit = run_child(app, command, operation.receiver(), handlers);
  if (!exit) return fail("No se pudo iniciar " + tool + ": " + exit.error());
  if (exit->cancelled) return fail(kCancelled);
  if (stream) lines.finish();

  Json reply = Json::object();
  reply["code"] = exit->code;
  reply["stdout"] = to_valid_utf8(out);
  reply["stderr"] = to_valid_utf8(err);
  return reply;
}

Reply run_run_tool(Context& c) {
  return to_reply(run_tool(c.app, c.args.text("tool"), c.args.texts("args"), c.args.boolean("stream"),
                           c.args.channel("onLine"), c.args.text("opId")));
}

}  // namespace mirelo
