// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_device_name(Context& c) { return not_built(c); }
Reply run_notify(Context& c) { return not_built(c); }
Reply run_open_external(Context& c) { return not_built(c); }
}  // namespace mirelo
