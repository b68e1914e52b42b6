// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_load_state(Context& c) { return not_built(c); }
Reply run_save_state(Context& c) { return not_built(c); }
}  // namespace mirelo
