// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_put_file(Context& c) { return not_built(c); }
Reply run_put_bytes(Context& c) { return not_built(c); }
Reply run_put_part(Context& c) { return not_built(c); }
}  // namespace mirelo
