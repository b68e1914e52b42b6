#pragma once
#include <string>

#include "core/result.h"

namespace mirelo {
struct App;

// ConfigReply: "os", "version", "apiBase", "dataDir", "dev", in this order.
Json config(const App& app);
void cancel_op(App& app, const std::string& op_id);
}  // namespace mirelo
