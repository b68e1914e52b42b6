// subtitle_status and transcribe: whisper-cli next to the executable, run at low priority over
// the WAV file the page cut, its progress lines turned into fractions for the page.
#include "commands/subtitles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "commands/commands.h"
#include "commands/files.h"
#include "commands/pickers.h"
#include "core/app.h"
#include "core/operations.h"
#include "core/process.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressMarker = "progress =";
// A line longer than this is kept only up to here: enough for the marker and the failure text,
// and an engine that never ends its line cannot fill the memory.
constexpr std::size_t kLineKeep = 65536;

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links; any error is "absent"
}

// Length of the white-space character at the start of `text` (Unicode White_Space), or 0.
std::size_t space_at(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto starts = [&](std::string_view bytes) { return text.substr(0, bytes.size()) == bytes; };
  if (starts("\u0085") || starts("\u00A0")) return 2;
  if (starts("\u1680") || starts("\u2028") || starts("\u2029") || starts("\u202F") || starts("\u205F") ||
      starts("\u3000"))
    return 3;
  if (text.size() >= 3 && starts("\xE2\x80") && static_cast<unsigned char>(text[2]) >= 0x80 &&
      static_cast<unsigned char>(text[2]) <= 0x8A)
    return 3;  // U+2000 to U+200A
  return 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t space_before_end(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    std::string_view tail = text.substr(text.size() - n);
    if (space_at(tail) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (std::size_t n = space_at(text)) text.remove_prefix(n);
  while (std::size_t n = space_before_end(text)) text.remove_suffix(n);
  return text;
}

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// Reads the engine's error output line by line: progress lines become fractions on the
// channel, any other line becomes the kept last line.
class ProgressReader {
 public:
  explicit ProgressReader(const Channel& channel) : channel_(channel) {}

  void feed(std::string_view chunk) {
    for (;;) {
      std::size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      if (pending_.size() < kLineKeep) pending_.append(piece.substr(0, kLineKeep - pending_.size()));
      if (end == std::string_view::npos) return;
      take_line();
      chunk.remove_prefix(end + 1);
    }
  }
  // Text after the last line end is a line of its own.
  void finish() {
    if (!pending_.empty()) take_line();
  }
  const std::string& last_line() const { return last_; }

 private:
  void take_line() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::string line = to_valid_utf8(pending_);
    pending_.clear();
    if (line.find(kProgressMarker) != std::string::npos) {
      if (auto fraction = progress_fraction(line)) channel_.send(Json(*fraction));
      return;  // never the last line, parsed or not
    }
    last_ = std::move(line);
  }

  const Channel& channel_;
  std::string pending_;
  std::string last_;
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::optional<fs::path> whisper_path(const App& app) {
  fs::path dir = app.tools_dir();
  if (dir.empty()) return std::nullopt;
  fs::path engine = dir / "whisper-cli";
  if (!regular_file(engine)) return std::nullopt;
  return engine;
}

fs::path subtitle_model_path(const App& app) { return app.data_dir / "models" / "ggml-base.bin"; }

Json subtitle_status(const App& app) {
  Json reply = Json::object();
  reply["engine"] = whisper_path(app).has_value();
  reply["model"] = regular_file(subtitle_model_path(app));
  return reply;
}

int engine_threads(long online) {
  if (online <= 0) return 2;
  return static_cast<int>(std::max(1L, online / 2));
}

std::vector<std::string> engine_args(const fs::path& engine, const fs::path& model, const std::string& wav_path,
                                     const std::string& out_base, const std::optional<std::string>& hint,
                                     int threads) {
  std::vector<std::string> args = {"-n", "15", engine.string(), "-m", model.string(), "-f", wav_path,
                                   "-ml", "1", "-sow", "-l", "es", "-ovtt", "-pp",
                                   "-t", std::to_string(threads), "-of", out_base};
  if (hint && !hint->empty()) {
    args.push_back("--prompt");
    args.push_back(*hint);
  }
  return args;
}

std::optional<double> progress_fraction(std::string_view line) {
  std::size_t at = line.find(kProgressMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = trim(line.substr(at + kProgressMarker.size()));
  while (!value.empty() && value.back() == '%') value.remove_suffix(1);
  value = trim(value);
  if (value.empty()) return std::nullopt;
  double number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Only finite numbers reach the page: "inf", "nan" and overflows are not progress.
  if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number)) return std::nullopt;
  return std::min(number / 100.0, 1.0);
}

Result<Json> transcribe(App& app, const std::string& wav_path, const std::string& out_base,
                        const std::optional<std::string>& hint, const Channel& on_progress,
                        const std::string& op_id) {
  auto wav = work_path(app, wav_path);
  if (!wav) return fail(wav.error());
  auto base = work_path(app, out_base);
  if (!base) return fail(base.error());
  if (has_nul(wav_path) || has_nul(out_base) || (hint && has_nul(*hint))) return fail(kNulText);
  auto engine = whisper_path(app);
  if (!engine) return fail(kNoEngine);
  const int threads = engine_threads(sysconf(_SC_NPROCESSORS_ONLN));
  const ChildCommand command{kNicePath, engine_args(*engine, subtitle_model_path(app), wav_path, out_base, hint, threads)};

  // A file left by an earlier run must not pass for this run's output.
  const fs::path output = out_base + ".vtt";
  remove_quietly(output);

  // Registered before the start, so a cancel sent from here on is never lost. Both tables are
  // cleaned on every way out: run_child drops the child's id when it returns, this scope the
  // operation's entry.
  OperationScope operation(app, op_id);
  ProgressReader reader(on_progress);
  ChildHandlers handlers;
  handlers.on_stderr = [&](std::string_view chunk) { reader.feed(chunk); };

  auto exit = run_child(app, command, operation.receiver(), handlers);
  if (!exit) return fail(kEngineStart + exit.error());
  if (exit->cancelled) {
    remove_quietly(output);
    return fail(kCancelled);
  }
  reader.finish();
  if (exit->code != 0) {
    remove_quietly(output);
    return fail(kEngineFailed + first_chars(reader.last_line(), kEngineLastLineChars));
  }
  // The engine ends with 0 when it could not read the audio or write its file.
  if (!regular_file(output)) return fail(kEngineNoOutput);
  return Json(nullptr);
}

Reply run_subtitle_status(Context& c) { return Reply::of(subtitle_status(c.app)); }

Reply run_transcribe(Context& c) {
  return to_reply(transcribe(c.app, c.args.text("wavPath"), c.args.text("outBase"), c.args.optional_text("hint"),
                             c.args.channel("onProgress"), c.args.text("opId")));
}

Result<Json> pick_subtitles(Shell* shell) {
  if (!shell) return Json(nullptr);
  PickRequest request;
  request.filters.push_back(FileFilter{"Subtítulos WebVTT", {any_case_pattern("vtt")}});
  auto chosen = shell->pick(request);
  if (chosen.empty()) return Json(nullptr);
  auto path = entry_path(chosen.front());
  if (!path) return fail(kSubtitlesNotLocal);
  if (has_nul(*path)) return fail(kNulText);

  // Non-blocking so that a FIFO cannot hold the worker at the open; it changes nothing for the
  // regular files that are read below. The checks use the opened file, not the name again.
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(kSubtitlesNotFound + fs::path(*path).filename().string());
    return fail(std::strerror(errno));
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return fail(std::strerror(errno));
  // A folder, FIFO or device has no text to read (a device may never end).
  if (!S_ISREG(info.st_mode)) return fail(kSubtitlesNotUtf8);
  if (static_cast<std::uint64_t>(info.st_size) > kSubtitlesLimit) return fail(kSubtitlesTooLarge);
  // Bounded even when the file grew since it was measured.
  auto text = read_at_most(file.get(), kSubtitlesLimit, static_cast<std::uint64_t>(info.st_size));
  if (!text) return fail(kSubtitlesNotUtf8);
  if (text->size() > kSubtitlesLimit) return fail(kSubtitlesTooLarge);
  if (to_valid_utf8(*text) != *text) return fail(kSubtitlesNotUtf8);
  return Json(std::move(*text));
}

Reply run_pick_subtitles(Context& c) { return to_reply(pick_subtitles(c.call.shell)); }

}  // namespace mirelo
