#pragma once
// The window's objects may be touched only on the main thread; workers post work to it.
#include <functional>

namespace mirelo::shell {

// Remembers the calling thread as the main thread. Called once, first thing in main.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main thread: at once when already there, else from its event loop.
void run_on_main(std::function<void()> work);

}  // namespace mirelo::shell
