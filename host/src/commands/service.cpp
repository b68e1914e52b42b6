// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_http(Context& c) { return not_built(c); }
}  // namespace mirelo
