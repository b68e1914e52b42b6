/*
 * Holds the command table and turns one call into one reply. dispatch_command finds the spec by
 * name, and run_guarded has read_args check each keyed argument against its ArgKind through
 * read_value, then runs the body with a Context. Argument errors and thrown exceptions become
 * failure replies, worded in the JSON reader's style by describe_json and json_type_mismatch.
 * In-place commands answer on the calling thread. Tasks move the call into a detached thread,
 * which replies when the body returns. The table is built once, and its specs keep their
 * addresses, which worker threads rely on.
 */
#include "core/router.h"

#include <exception>
#include <thread>

#include "commands/commands.h"
#include "core/app.h"

namespace mirelo {

namespace {

using K = ArgKind;

// Each row gives the name the page calls, where it runs (P on the calling thread, T on a worker),
// the keyed arguments in reading order and the body. A name missing from this table is unknown to
// dispatch_command.
std::vector<CommandSpec> build_table() {
  const Mode P = Mode::InPlace;
  const Mode T = Mode::Task;
  // Arguments that are not keyed (the App record, the window handle, put_bytes' headers and
  // payload) are not listed: they cannot fail to read.
  return {
      {"config", P, {}, run_config},
      {"cancel_op", P, {{"opId", K::Text}}, run_cancel_op},
      {"load_state", P, {}, run_load_state},
      {"save_state", P, {{"json", K::Document}}, run_save_state},
      {"keychain_read", T, {{"account", K::Text}}, run_keychain_read},
      {"keychain_write", T, {{"account", K::Text}, {"value", K::Text}}, run_keychain_write},
      {"keychain_delete", T, {{"account", K::Text}}, run_keychain_delete},
      {"http", T,
       {{"method", K::Text}, {"url", K::Text}, {"headers", K::TextMap}, {"body", K::OptionalText}},
       run_http},
      {"device_name", P, {}, run_device_name},
      {"notify", P, {{"title", K::Text}, {"body", K::Text}}, run_notify},
      {"open_external", P, {{"url", K::Text}}, run_open_external},
      {"make_dir", P, {{"path", K::Text}}, run_make_dir},
      {"remove_dir", T, {{"path", K::Text}}, run_remove_dir},
      {"list_dir", P, {{"path", K::Text}}, run_list_dir},
      {"read_text", P, {{"path", K::Text}}, run_read_text},
      {"write_text", P, {{"path", K::Text}, {"text", K::Text}}, run_write_text},
      {"stat_path", P, {{"path", K::Text}}, run_stat_path},
      {"free_bytes", P, {}, run_free_bytes},
      {"read_segment", T, {{"path", K::Text}}, run_read_segment},
      {"read_image", T, {{"path", K::Text}}, run_read_image},
      {"run_tool", T,
       {{"tool", K::Text},
        {"args", K::Texts},
        {"stream", K::Boolean},
        {"onLine", K::Channel},
        {"opId", K::Text}},
       run_run_tool},
      {"put_file", T,
       {{"url", K::Text}, {"filePath", K::Text}, {"headers", K::TextMap}, {"opId", K::Text}},
       run_put_file},
      {"put_bytes", T, {}, run_put_bytes},
      {"put_part", T,
       {{"url", K::Text},
        {"filePath", K::Text},
        {"offset", K::Number},
        {"length", K::Number},
        {"opId", K::Text}},
       run_put_part},
      {"pick_videos", T, {}, run_pick_videos},
      {"pick_image", T, {}, run_pick_image},
      {"subtitle_status", P, {}, run_subtitle_status},
      {"transcribe", T,
       {{"wavPath", K::Text},
        {"outBase", K::Text},
        {"hint", K::OptionalText},
        {"onProgress", K::Channel},
        {"opId", K::Text}},
       run_transcribe},
      {"download_model", T, {{"onProgress", K::Channel}, {"opId", K::Text}}, run_download_model},
      {"pick_subtitles", T, {}, run_pick_subtitles},
      {"pick_folder", T, {}, run_pick_folder},
      {"scan_folder", T, {{"path", K::Text}}, run_scan_folder},
      {"forget_folder", P, {{"path", K::Text}}, run_forget_folder},
  };
}

// Converts one JSON value into the ArgValue alternative that the matching Args accessor reads. A
// wrong JSON type fails with json_type_mismatch's text: for example, 7 given for a Text gives
// "invalid type: integer `7`, expected a string".
Result<ArgValue> read_value(const Json& value, ArgKind kind,
                            const std::shared_ptr<ChannelSink>& channels) {
  switch (kind) {
    case K::Text:
      if (!value.is_string()) return fail(json_type_mismatch(value, "a string"));
      return ArgValue(value.get<std::string>());
    case K::Document:
      if (!value.is_string()) return fail(json_type_mismatch(value, "a string"));
      // The view points into the string held by the call's payload, so it is valid only while that
      // Json lives; run_guarded keeps the call alive until the body returns.
      return ArgValue(std::string_view(value.get_ref<const std::string&>()));
    case K::OptionalText:
      // An explicit null reads as an absent text, the same as a missing key in read_args.
      if (value.is_null()) return ArgValue(std::optional<std::string>());
      if (!value.is_string()) return fail(json_type_mismatch(value, "a string"));
      return ArgValue(std::optional<std::string>(value.get<std::string>()));
    case K::Number:
      // Only non-negative integers pass: -1 or 5.0 fail, since the reader stores them as signed or
      // floating values.
      if (!value.is_number_unsigned()) return fail(json_type_mismatch(value, "u64"));
      return ArgValue(value.get<std::uint64_t>());
    case K::Boolean:
      if (!value.is_boolean()) return fail(json_type_mismatch(value, "a boolean"));
      return ArgValue(value.get<bool>());
    case K::Texts: {
      if (!value.is_array()) return fail(json_type_mismatch(value, "a sequence"));
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& item : value) {
        // The first non-string item fails the whole list; nothing partial is returned.
        if (!item.is_string()) return fail(json_type_mismatch(item, "a string"));
        texts.push_back(item.get<std::string>());
      }
      return ArgValue(std::move(texts));
    }
    case K::TextMap: {
      if (!value.is_object()) return fail(json_type_mismatch(value, "a map"));
      TextMap map;
      // Json is the ordered variant, so items() walks keys in the page's order, which TextMap
      // keeps.
      for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) return fail(json_type_mismatch(item, "a string"));
        map.emplace_back(key, item.get<std::string>());
      }
      return ArgValue(std::move(map));
    }
    case K::Channel: {
      const std::string prefix = kChannelPrefix;
      if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Accepts the prefix followed by one or more decimal digits and nothing else.
        // "__CHANNEL__:42" becomes channel 42, while "__CHANNEL__:" or "__CHANNEL__:4a" fall
        // through to the mismatch.
        if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size() &&
            text.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
          // A digit run too large for 64 bits makes std::stoull throw std::out_of_range, which
          // run_guarded turns into a failure reply.
          return ArgValue(Channel(channels, std::stoull(text.substr(prefix.size()))));
        }
      }
      return fail(json_type_mismatch(value, "a channel"));
    }
  }
  // Reached only for an ArgKind value outside the enumerators handled above.
  return fail("unknown argument kind");
}

}  // namespace

// Strings are shown through dump(), quotes and escapes included; arrays and objects are named
// without their contents.
std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Covers the remaining value_t kinds, such as binary.
    default: return "value";
  }
}

std::string json_type_mismatch(const Json& value, const char* wanted) {
  return "invalid type: " + describe_json(value) + ", expected " + wanted;
}

const std::vector<CommandSpec>& command_table() {
  // Built on first use. A function-local static is initialised once even when threads race, and
  // the specs keep their addresses for the life of the process.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(const std::string& name) {
  // Linear search by exact name; the first match wins.
  for (const auto& spec : command_table())
    if (name == spec.name) return &spec;
  return nullptr;
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Result<Args> read_args(const CommandSpec& spec, const std::variant<Json, Bytes>& payload,
                       const std::shared_ptr<ChannelSink>& channels) {
  Args args;
  // Copied because the error lambda captures name and key by reference. For example, a missing url
  // on put_file gives "invalid args `url` for command `put_file`: command put_file missing
  // required key url".
  const std::string name = spec.name;
  for (const ArgSpec& arg : spec.args) {
    const std::string key = arg.key;
    auto error = [&](const std::string& reason) {
      return fail("invalid args `" + key + "` for command `" + name + "`: " + reason);
    };
    // A raw byte payload can fill only Document arguments, each with a view of the whole payload.
    // put_bytes lists no keys, so it reads an empty Args here.
    if (const auto* bytes = std::get_if<Bytes>(&payload)) {
      if (arg.kind == K::Document) {
        args.set(key, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        continue;
      }
      return error("command " + name + " expected a value for key " + key +
                   " but the IPC call used a bytes payload");
    }
    const Json& object = std::get<Json>(payload);
    const Json* value = nullptr;
    // A payload that is not a JSON object leaves every key missing.
    if (object.is_object()) {
      auto found = object.find(key);
      if (found != object.end()) value = &*found;
    }
    if (!value) {
      // Only OptionalText may be absent; it reads as an empty optional.
      if (arg.kind == K::OptionalText) {
        args.set(key, std::optional<std::string>());
        continue;
      }
      return error("command " + name + " missing required key " + key);
    }
    auto read = read_value(*value, arg.kind, channels);
    // The reason from read_value is wrapped with the key and the command name; reading stops at
    // the first failure.
    if (!read) return error(read.error());
    args.set(key, std::move(*read));
  }
  return args;
}

namespace {
// Every outcome becomes a Reply: an argument error, the body's own reply, or the text of any
// thrown exception, so no exception leaves this function.
Reply run_guarded(App& app, const CommandSpec& spec, const Call& call) {
  try {
    auto args = read_args(spec, call.payload, call.channels);
    if (!args) return Reply::failure(args.error());
    // Context holds references to args and call, and both outlive spec.run here.
    Context context{app, *args, call};
    return spec.run(context);
  } catch (const std::exception& error) {
    return Reply::failure(error.what());
  } catch (...) {
    // Exceptions not derived from std::exception carry no text, so a fixed one is used.
    return Reply::failure("error interno");
  }
}
}  // namespace

bool dispatch_command(App& app, Call call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  // In-place commands run and answer before dispatch_command returns.
  if (spec->mode == Mode::InPlace) {
    Reply reply = run_guarded(app, *spec, call);
    call.reply(std::move(reply));
    return true;
  }
  // Detached: nothing waits for a task, and one still running at exit ends with the process.
  std::thread([&app, spec, call = std::move(call)]() mutable {
    // The moved-in call owns its payload, so Document views stay valid for the whole task. spec
    // points into the static table, and app is held by reference, so it must outlive the task.
    Reply reply = run_guarded(app, *spec, call);
    call.reply(std::move(reply));
  }).detach();
  // Returns at once; the task answers later through call.reply on its own thread.
  return true;
}

}  // namespace mirelo
