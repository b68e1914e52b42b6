#pragma once
#include <chrono>
#include <string>

namespace mirelo::testing {

// The first line a child writes on `fd` (without its newline), or what arrived before `wait`
// ran out or the pipe closed.
std::string read_line(int fd, std::chrono::milliseconds wait);

}  // namespace mirelo::testing
