// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_pick_folder(Context& c) { return not_built(c); }
Reply run_scan_folder(Context& c) { return not_built(c); }
Reply run_forget_folder(Context& c) { return not_built(c); }
}  // namespace mirelo
