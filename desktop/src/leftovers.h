#pragma once
// What a run that was killed leaves behind, and its clearing at the next start.
//
// While a Claude turn runs, and while an update downloads, a record file in
// the `running` subfolder of the application data folder names it: Claude
// Code's process id with its stamp (platform::ProcessStamp), or the
// download's folder. Each record also holds the stamp of the run that wrote
// it, and is owned by a Record that removes it when the turn or download
// ends, so a run that ends normally leaves none. At start, a record whose run
// no longer exists is what a killed run left: a Claude Code that is still the
// recorded process has its process tree ended, a download folder is removed,
// and the record goes. Records of a run that still exists (another window of
// the app) are left alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace brimvale::leftovers {

inline constexpr const char* RECORDS_FOLDER = "running";
// A record is a few short lines; anything longer is not one of ours.
inline constexpr std::size_t RECORD_MAX_BYTES = 4096;

// Owns one record file and removes it in its destructor. Move-only.
class Record {
 public:
  Record() = default;
  explicit Record(std::filesystem::path file) : file_(std::move(file)) {}
  Record(Record&& o) noexcept : file_(std::move(o.file_)) { o.file_.clear(); }
  Record& operator=(Record&& o) noexcept;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { remove(); }

  const std::filesystem::path& file() const { return file_; }
  // Removes the file now; later calls do nothing.
  void remove();

 private:
  std::filesystem::path file_;
};

// Records that Claude Code runs as `pid` for the run `owner` (this process
// when 0). The error when the process or the run has no stamp or the file
// cannot be written; the turn goes on without a record then.
Result<Record> record_turn(const std::filesystem::path& data, std::uint32_t pid, std::uint32_t owner = 0);

// Records that an update is being downloaded into `folder`, for the run
// `owner` (this process when 0).
Result<Record> record_download(const std::filesystem::path& data, const std::filesystem::path& folder,
                               std::uint32_t owner = 0);

// What clear_leftovers did.
struct Cleared {
  std::vector<std::uint32_t> ended;             // Claude Code processes whose trees were ended
  std::vector<std::filesystem::path> removed;   // download folders removed
};

// Clears what runs that no longer exist left under `data`. Unreadable or
// foreign records are removed without acting on them; failures are skipped.
Cleared clear_leftovers(const std::filesystem::path& data);

}  // namespace brimvale::leftovers
