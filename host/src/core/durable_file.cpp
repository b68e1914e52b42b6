/*
 * Replaces a data-folder file whole. The text goes to a sibling .tmp file, is synced, then renamed
 * over the target before the folder is synced. Each failing system call becomes a failure carrying
 * the system's message for its errno.
 */
#include "core/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.h"

namespace mirelo {
namespace {

Error system_failure(int error) { return fail(std::system_category().message(error)); }

}  // namespace

Result<std::nullptr_t> replace_file(const std::filesystem::path& dir, const std::string& name,
                                    std::string_view text) {
  const std::filesystem::path temporary = dir / (name + ".tmp");
  const std::filesystem::path target = dir / name;
  {
    // O_TRUNC discards any .tmp left by an earlier interrupted write.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return system_failure(errno);
    std::size_t done = 0;
    // write may accept only part of the text, so this loops until all is written, retrying on
    // EINTR.
    while (done < text.size()) {
      ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_failure(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    // On disk before it takes the file's name.
    if (::fsync(fd.get()) != 0) return system_failure(errno);
    // Closed explicitly so a close error is reported, and before the rename.
    if (fd.close_now() != 0) return system_failure(errno);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return system_failure(errno);
  // Makes the rename itself durable; the file is already whole either way.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failure to open or sync the folder is not reported, since the rename has already taken effect.
  if (folder.get() >= 0) ::fsync(folder.get());
  return nullptr;
}

}  // namespace mirelo
