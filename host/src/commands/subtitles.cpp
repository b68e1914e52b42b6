// Commands of this family are not built yet; each answers so until its body lands.
#include "commands/commands.h"

namespace mirelo {
Reply run_subtitle_status(Context& c) { return not_built(c); }
Reply run_transcribe(Context& c) { return not_built(c); }
Reply run_pick_subtitles(Context& c) { return not_built(c); }
}  // namespace mirelo
