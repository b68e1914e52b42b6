/*
 * Reads from a pipe with poll until a newline has arrived, the deadline passes, or the writer
 * closes, and returns the text before the first newline.
 */
#include "support/read_line.h"

#include <poll.h>
#include <unistd.h>

namespace mirelo::testing {

std::string read_line(int fd, std::chrono::milliseconds wait) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The remaining time is recomputed on each pass, so several partial reads share one deadline.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes after the newline are dropped; with no newline the whole text is returned.
  return text.substr(0, text.find('\n'));
}

}  // namespace mirelo::testing
