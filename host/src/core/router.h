#pragma once
// The command router: picks a command by name, reads its arguments by key in the table's order,
// and runs it in place (on the calling, main thread) or as a detached task on a worker thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace mirelo {

struct App;

// A per-call channel back to the page; messages keep their order.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void send(std::uint64_t channel_id, Json message) = 0;
};

class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id) : sink_(std::move(sink)), id_(id) {}
  void send(Json message) const {
    if (sink_) sink_->send(id_, std::move(message));
  }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint64_t id_ = 0;
};

// How a channel travels inside a JSON payload.
inline constexpr const char* kChannelPrefix = "__CHANNEL__:";

// What the window offers to commands that need it (the "handle" argument).
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // GTK name patterns
};
struct PickRequest {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool folder = false;
};
class Shell {
 public:
  virtual ~Shell() = default;
  // Shows a native file dialog on the main thread; the calling worker waits for it. An empty
  // list means the person cancelled.
  virtual std::vector<std::string> pick(const PickRequest& request) = 0;
};

using TextMap = std::vector<std::pair<std::string, std::string>>;  // keeps the page's order

using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>, std::uint64_t,
                              bool, std::vector<std::string>, TextMap, Channel, std::string_view>;

// The arguments of one call, read and checked by the router.
class Args {
 public:
  const std::string& text(const std::string& key) const { return std::get<std::string>(at(key)); }
  const std::optional<std::string>& optional_text(const std::string& key) const {
    return std::get<std::optional<std::string>>(at(key));
  }
  std::uint64_t number(const std::string& key) const { return std::get<std::uint64_t>(at(key)); }
  bool boolean(const std::string& key) const { return std::get<bool>(at(key)); }
  const std::vector<std::string>& texts(const std::string& key) const {
    return std::get<std::vector<std::string>>(at(key));
  }
  const TextMap& text_map(const std::string& key) const { return std::get<TextMap>(at(key)); }
  const Channel& channel(const std::string& key) const { return std::get<Channel>(at(key)); }
  // A Document argument: a view into the call's payload, valid while the call is.
  std::string_view document(const std::string& key) const { return std::get<std::string_view>(at(key)); }

  void set(std::string key, ArgValue value) { values_[std::move(key)] = std::move(value); }

 private:
  const ArgValue& at(const std::string& key) const { return values_.at(key); }
  std::map<std::string, ArgValue> values_;
};

// One call as the shell hands it over.
struct Call {
  std::string name;
  // The page's arguments as JSON, or a raw byte payload (put_bytes).
  std::variant<Json, Bytes> payload = Json::object();
  std::map<std::string, std::string> headers;  // request headers, lower-case names
  // Answers exactly once. For tasks it is called on the worker thread: the shell hands the reply
  // over to the main thread.
  std::function<void(Reply)> reply;
  std::shared_ptr<ChannelSink> channels;
  Shell* shell = nullptr;
};

// Everything a command body gets besides its arguments.
struct Context {
  App& app;
  const Args& args;
  const Call& call;
};

enum class Mode { InPlace, Task };
// Document: a text that comes either as the call's whole raw payload (sent so, it is not
// escaped into a JSON argument and copied again) or as the key's text, like Text.
enum class ArgKind { Text, OptionalText, Number, Boolean, Texts, TextMap, Channel, Document };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

struct CommandSpec {
  const char* name;
  Mode mode;
  std::vector<ArgSpec> args;  // keyed arguments only, in reading order
  std::function<Reply(Context&)> run;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

// Reads the keyed arguments of `spec` from `payload`; the first that cannot be read gives the
// whole error text.
Result<Args> read_args(const CommandSpec& spec, const std::variant<Json, Bytes>& payload,
                       const std::shared_ptr<ChannelSink>& channels);

// The JSON reader's words for a value it did not expect: describe_json gives "string \"x\"",
// "integer `5`", "map", ...; json_type_mismatch "invalid type: <found>, expected <wanted>".
std::string describe_json(const Json& value);
std::string json_type_mismatch(const Json& value, const char* wanted);

// Routes a call. Returns false, leaving the call unanswered, for a name not in the table; the
// shell then answers not_found_text(name).
bool dispatch_command(App& app, Call call);
std::string not_found_text(const std::string& name);

}  // namespace mirelo
