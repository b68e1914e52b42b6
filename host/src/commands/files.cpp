// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_make_dir(Context& c) { return not_built(c); }
Reply run_remove_dir(Context& c) { return not_built(c); }
Reply run_list_dir(Context& c) { return not_built(c); }
Reply run_read_text(Context& c) { return not_built(c); }
Reply run_write_text(Context& c) { return not_built(c); }
Reply run_stat_path(Context& c) { return not_built(c); }
Reply run_free_bytes(Context& c) { return not_built(c); }
Reply run_read_segment(Context& c) { return not_built(c); }
Reply run_read_image(Context& c) { return not_built(c); }
}  // namespace mirelo
