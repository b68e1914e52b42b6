#pragma once

namespace mirelo::shell {

// Makes the compiled-in 32 x 32 icon every window's default icon.
void set_default_window_icon();

}  // namespace mirelo::shell
