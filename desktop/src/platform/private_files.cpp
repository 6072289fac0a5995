/*
 * Makes owner-only folders and replaces files in one step. write_private_file fills a new file
 * beside the target, closes it and only then renames it over the target; a failure on the way
 * removes the new file and leaves the target as it was.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/token.h"
#include "platform/env.h"

namespace brimvale::platform {

namespace {

Error sys_error(const std::string& what, const std::filesystem::path& path, int err) {
  return Error{what + " " + path.string() + ": " + std::strerror(err)};
}

}  // namespace

Status create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{"Cannot create " + folder.string() + ": " + ec.message()};
  // create_directories accepts an existing folder and leaves its mode alone, so the mode is set
  // here in both cases.
  if (::chmod(folder.c_str(), 0700) != 0) return sys_error("Cannot protect", folder, errno);
  return ok_status();
}

Status write_private_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path tmp = file;
  tmp += ".tmp-" + random_token(current_process_id()).substr(0, 12);
  // O_EXCL refuses a name that already exists, links included, and 0600 holds from the moment of
  // creation.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error("Cannot write", file, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close and unlink may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return sys_error("Cannot write", file, err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sys_error("Cannot write", file, err);
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sys_error("Cannot write", file, err);
  }
  return ok_status();
}

}  // namespace brimvale::platform
