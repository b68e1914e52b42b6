#pragma once
// The bodies behind the command table: one adapter per command, defined beside the plain
// function it calls, in the file of its family.
#include "core/router.h"

namespace mirelo {

// host.cpp
Reply run_config(Context&);
Reply run_cancel_op(Context&);
// state.cpp
Reply run_load_state(Context&);
Reply run_save_state(Context&);
// keychain.cpp
Reply run_keychain_read(Context&);
Reply run_keychain_write(Context&);
Reply run_keychain_delete(Context&);
// service.cpp
Reply run_http(Context&);
// desktop.cpp
Reply run_device_name(Context&);
Reply run_notify(Context&);
Reply run_open_external(Context&);
// files.cpp
Reply run_make_dir(Context&);
Reply run_remove_dir(Context&);
Reply run_list_dir(Context&);
Reply run_read_text(Context&);
Reply run_write_text(Context&);
Reply run_stat_path(Context&);
Reply run_free_bytes(Context&);
Reply run_read_segment(Context&);
Reply run_read_image(Context&);
// tools.cpp
Reply run_run_tool(Context&);
// uploads.cpp
Reply run_put_file(Context&);
Reply run_put_bytes(Context&);
Reply run_put_part(Context&);
// pickers.cpp
Reply run_pick_videos(Context&);
Reply run_pick_image(Context&);
// subtitles.cpp
Reply run_subtitle_status(Context&);
Reply run_transcribe(Context&);
Reply run_download_model(Context&);  // model.cpp
Reply run_pick_subtitles(Context&);
// folders.cpp
Reply run_pick_folder(Context&);
Reply run_scan_folder(Context&);
Reply run_forget_folder(Context&);

// The answer of a command whose body has not been built yet.
Reply not_built(const Context&);

}  // namespace mirelo
