// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_run_tool(Context& c) { return not_built(c); }
}  // namespace mirelo
