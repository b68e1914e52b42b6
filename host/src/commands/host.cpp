// The host's own facts and the cancellation of long operations.
#include "commands/host.h"

#include "commands/commands.h"
#include "core/app.h"
#include "core/text.h"

namespace mirelo {

// The data folder path is first made valid UTF-8 so it can go into the JSON reply, then every
// backslash in it becomes a forward slash; "os" is always "linux" here.
Json config(const App& app) {
  std::string data_dir = to_valid_utf8(app.data_dir.string());
  for (char& c : data_dir)
    if (c == '\\') c = '/';
  Json reply = Json::object();
  reply["os"] = "linux";
  reply["version"] = kVersion;
  reply["apiBase"] = app.api_base;
  reply["dataDir"] = data_dir;
  reply["dev"] = app.settings.dev;
  return reply;
}

void cancel_op(App& app, const std::string& op_id) { app.operations.cancel_op(op_id); }

Reply run_config(Context& c) { return Reply::of(config(c.app)); }

// Answers null in every case: cancel_op returns nothing, so the page cannot tell whether the id
// named a running operation.
Reply run_cancel_op(Context& c) {
  cancel_op(c.app, c.args.text("opId"));
  return Reply::of(nullptr);
}

Reply not_built(const Context& c) {
  return Reply::failure("El comando " + c.call.name + " todavía no está disponible");
}

}  // namespace mirelo
