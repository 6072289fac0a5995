/*
 * Keeps a downloaded installer in a private temporary folder and clears away such folders when a
 * run could not. create() makes the folder and opens the file, write() appends through that
 * descriptor, and finish_executable() closes it, after which write() returns an error. map() opens
 * the path again for reading, so it does not depend on the writing descriptor. The destructor
 * closes what is open and, unless keep_ is set, removes file and folder.
 */
#include "platform/download_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brimvale::platform {

namespace {

Error sys_error(const std::string& what, int err) { return Error{what + ": " + std::strerror(err)}; }

std::filesystem::path temp_folder(const std::filesystem::path& given) {
  if (!given.empty()) return given;
  const char* t = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since its meaning would change with the working directory.
  if (t && *t == '/') return t;
  return "/tmp";
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

Result<DownloadFile> DownloadFile::create(const std::string& name, const std::filesystem::path& temp_root) {
  // The name must be a single path component; a slash or ".." would place the file outside the new
  // folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return Error{"The installer's file name is not usable: " + name};
  std::string pattern = (temp_folder(temp_root) / (std::string(DOWNLOAD_FOLDER_PREFIX) + "XXXXXX")).string();
  // mkdtemp writes the random letters over the X's in place, so it needs a writable buffer ending
  // in a null byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp makes a new folder that only its owner can enter.
  if (!::mkdtemp(buf.data())) return sys_error("The update could not be saved in " + pattern, errno);
  std::filesystem::path folder(buf.data());
  std::filesystem::path path = folder / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first because rmdir may overwrite errno.
    int err = errno;
    ::rmdir(folder.c_str());
    return sys_error("The update could not be saved as " + path.string(), err);
  }
  return DownloadFile(folder, path, fd);
}

DownloadFile::DownloadFile(DownloadFile&& o) noexcept
    : folder_(std::move(o.folder_)), path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) {
  // Without this both objects would close the same descriptor.
  o.fd_ = -1;
  o.keep_ = true;  // the moved-from shell owns nothing to remove
}

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!keep_) remove();
}

void DownloadFile::remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

Status DownloadFile::write(std::string_view bytes) {
  if (fd_ < 0) return Error{"The update's file is already closed"};
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("The update could not be saved", errno);
    }
    // A write may take only part of the bytes: if 3000 of 8192 are accepted, the loop goes on with
    // the remaining 5192.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Result<MappedFile> DownloadFile::map() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_error("The update could not be read back", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return sys_error("The update could not be read back", err);
  }
  MappedFile mapped;
  mapped.size_ = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file leaves data_ null and bytes() gives an empty
  // view.
  if (mapped.size_ > 0) {
    void* p = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      int err = errno;
      ::close(fd);
      return sys_error("The update could not be read back", err);
    }
    // The mapping stays valid after the descriptor is closed.
    mapped.data_ = p;
  }
  ::close(fd);
  return mapped;
}

Status DownloadFile::finish_executable() {
  if (fd_ < 0) return Error{"The update's file is already closed"};
  if (::fchmod(fd_, 0700) != 0) return sys_error("The installer could not be made executable", errno);
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close the number a second time, even when
  // close reports an error.
  fd_ = -1;
  // A file still open for writing cannot be started.
  if (::close(fd) != 0) return sys_error("The update could not be saved", errno);
  return ok_status();
}

Status remove_download_folder(const std::filesystem::path& folder) {
  if (!folder.filename().string().starts_with(DOWNLOAD_FOLDER_PREFIX))
    return Error{"Not an update download folder: " + folder.string()};
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR check below.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok_status();
    return sys_error("The update download folder could not be read", errno);
  }
  if (!S_ISDIR(st.st_mode)) return Error{"Not an update download folder: " + folder.string()};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Never follows a link: only plain files of the download go.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) ::unlink(it->path().c_str());
  }
  if (ec) return Error{"The update download folder could not be read: " + ec.message()};
  // rmdir removes only an empty folder, so anything the loop left behind makes it fail and is
  // reported here.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
    return sys_error("The update download folder could not be removed", errno);
  return ok_status();
}

}  // namespace brimvale::platform
