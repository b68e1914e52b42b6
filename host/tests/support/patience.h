#pragma once
// How long a test waits for something that is bound to happen: far beyond any loaded machine's
// delay, so a wait that runs out means the thing did not happen, never that the machine was busy.
// Speed is measured in bench/, not bounded here.
#include <chrono>
#include <thread>

namespace mirelo::testing {

inline constexpr std::chrono::minutes kPatience{2};

// Asks `done` every few milliseconds until it holds or the patience runs out; answers whether
// it held.
template <class Check>
bool eventually(Check done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mirelo::testing
