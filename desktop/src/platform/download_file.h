#pragma once
// The file a downloaded installer is saved in: a fresh folder that only the
// person can enter, made for this one download in the system's temporary
// folder, and in it a file with a fixed name, created exclusively (never
// following a link, never reusing a file). Until keep() the destructor
// removes the file and its folder, so a download that fails or does not
// verify leaves nothing behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brimvale::platform {

// A read-only view of a whole file, mapped into memory; unmapped in the destructor.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  friend class DownloadFile;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// How every download folder's name begins (the rest is random).
inline constexpr const char* DOWNLOAD_FOLDER_PREFIX = "brimvale-update-";

// Removes a download folder that a run ended before it could: only a real
// folder (no link) whose name begins with DOWNLOAD_FOLDER_PREFIX, with the
// plain files in it. A folder already gone is no error; anything else found
// in it is left, and so is the folder.
Status remove_download_folder(const std::filesystem::path& folder);

class DownloadFile {
 public:
  // Makes the folder (under `temp_root`, else TMPDIR, else /tmp) and creates
  // `name` in it, readable and writable by the owner only.
  static Result<DownloadFile> create(const std::string& name, const std::filesystem::path& temp_root = {});

  DownloadFile(DownloadFile&& o) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Appends `bytes`; the system's text on failure (a full disk).
  Status write(std::string_view bytes);
  // Maps what was written, for reading it back whole without copying it.
  Result<MappedFile> map() const;
  // Closes the file and makes it executable by its owner only.
  Status finish_executable();
  // From here on the destructor leaves the file and folder in place (the
  // installer runs from there).
  void keep() { keep_ = true; }

 private:
  DownloadFile(std::filesystem::path folder, std::filesystem::path path, int fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
  void remove();
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

}  // namespace brimvale::platform
