// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_keychain_read(Context& c) { return not_built(c); }
Reply run_keychain_write(Context& c) { return not_built(c); }
Reply run_keychain_delete(Context& c) { return not_built(c); }
}  // namespace mirelo
