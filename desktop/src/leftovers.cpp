/*
 * Writes small record files that say what a run has in progress, and on a later start acts on
 * those whose run is gone. Processes are identified by id and stamp together, both for the owning
 * run and for a recorded turn, because an id alone can be reused. write_record and parse_record
 * share one two-line format and must change together. The returned Record ties the file's life to
 * the turn or download.
 */
#include "leftovers.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/download_file.h"
#include "platform/env.h"
#include "platform/private_files.h"
#include "platform/process.h"

namespace brimvale::leftovers {

namespace fs = std::filesystem;

namespace {

constexpr const char* TURN_KIND = "turn";
constexpr const char* DOWNLOAD_KIND = "download";

std::string stamp_text(const platform::ProcessStamp& s) { return s.boot + " " + std::to_string(s.start); }

// First line: the owning run's id and stamp. Second line: the kind and what it names.
Result<Record> write_record(const fs::path& data, const std::string& kind, std::uint32_t owner,
                            const std::string& what) {
  if (owner == 0) owner = platform::current_process_id();
  auto stamp = platform::process_stamp(owner);
  if (!stamp) return Error{"This run has no process stamp."};
  fs::path folder = data / RECORDS_FOLDER;
  if (Status made = platform::create_private_folder(folder); !made) return Error{made.error()};
  // One run has one path for each kind, so a second record of the same kind goes to the same file.
  // Run 4242 records its turn in turn-4242.
  fs::path file = folder / (kind + "-" + std::to_string(owner));
  std::string content = std::to_string(owner) + " " + stamp_text(*stamp) + "\n" + kind + " " + what + "\n";
  if (Status written = platform::write_private_file(file, content); !written) return Error{written.error()};
  return Record(file);
}

struct Parsed {
  std::uint32_t owner = 0;
  platform::ProcessStamp owner_stamp;
  std::string kind;
  std::string rest;  // after the kind and one blank
};

std::optional<std::uint32_t> read_pid(std::istream& in) {
  std::uint64_t v = 0;
  // Accepts 1 to 2147483647, the range of a positive 32-bit signed id. Zero, text and larger
  // numbers give nullopt.
  if (!(in >> v) || v == 0 || v > 0x7fffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<Parsed> parse_record(const std::string& text) {
  std::istringstream lines(text);
  std::string head, body;
  if (!std::getline(lines, head) || !std::getline(lines, body)) return std::nullopt;
  Parsed p;
  std::istringstream h(head);
  auto owner = read_pid(h);
  if (!owner || !(h >> p.owner_stamp.boot >> p.owner_stamp.start)) return std::nullopt;
  p.owner = *owner;
  // Only the first blank separates, so a folder path with blanks in it stays whole in `rest`.
  auto blank = body.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  p.kind = body.substr(0, blank);
  p.rest = body.substr(blank + 1);
  return p;
}

std::optional<std::string> read_record(const fs::path& file) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a symbolic link is refused instead of followed.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > RECORD_MAX_BYTES || ec)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool run_exists(std::uint32_t pid, const platform::ProcessStamp& stamp) {
  auto now = platform::process_stamp(pid);
  // A process that has ended gives no stamp, and a new one under the same id gives a different
  // stamp; both count as gone.
  return now && *now == stamp;
}

void clear_turn(const std::string& rest, Cleared& done) {
  std::istringstream in(rest);
  auto pid = read_pid(in);
  platform::ProcessStamp stamp;
  if (!pid || !(in >> stamp.boot >> stamp.start)) return;
  // Only the very process that was recorded: its id may belong to anyone by now.
  if (!run_exists(*pid, stamp)) return;
  if (platform::kill_process_tree(*pid)) done.ended.push_back(*pid);
}

void clear_download(const std::string& rest, Cleared& done) {
  fs::path folder(rest);
  // A relative path would be resolved against the current directory of this run, not of the one
  // that wrote it.
  if (!folder.is_absolute()) return;
  std::error_code ec;
  // Noted before the removal, so a folder that was already gone is not reported as removed.
  bool there = fs::exists(fs::symlink_status(folder, ec));
  if (platform::remove_download_folder(folder) && there) done.removed.push_back(folder);
}

}  // namespace

Record& Record::operator=(Record&& o) noexcept {
  // Without this test, assigning a Record to itself would delete the file it owns.
  if (this != &o) {
    remove();
    file_ = std::move(o.file_);
    // A moved-from path has no guaranteed content; clearing it keeps the source's destructor from
    // deleting the file that now belongs here.
    o.file_.clear();
  }
  return *this;
}

void Record::remove() {
  if (file_.empty()) return;
  std::error_code ec;
  fs::remove(file_, ec);
  file_.clear();
}

Result<Record> record_turn(const fs::path& data, std::uint32_t pid, std::uint32_t owner) {
  auto stamp = platform::process_stamp(pid);
  if (!stamp) return Error{"Claude Code's process has no stamp."};
  return write_record(data, TURN_KIND, owner, std::to_string(pid) + " " + stamp_text(*stamp));
}

Result<Record> record_download(const fs::path& data, const fs::path& folder, std::uint32_t owner) {
  std::string path = folder.string();
  // Records are read line by line, so a path with a line break would come back cut short and name
  // another folder.
  if (path.find('\n') != std::string::npos) return Error{"The download folder's name cannot be recorded."};
  return write_record(data, DOWNLOAD_KIND, owner, path);
}

Cleared clear_leftovers(const fs::path& data) {
  Cleared done;
  std::error_code ec;
  // The paths are gathered first, so no file is deleted while the folder is still being iterated.
  // If the folder does not exist, `ec` is set and the list stays empty.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(data / RECORDS_FOLDER, ec), end; !ec && it != end; it.increment(ec)) {
    // Records only; a record still being written (its temporary name has a dot) is another run's.
    std::string name = it->path().filename().string();
    bool ours = name.starts_with(std::string(TURN_KIND) + "-") || name.starts_with(std::string(DOWNLOAD_KIND) + "-");
    if (ours && name.find('.') == std::string::npos) files.push_back(it->path());
  }
  for (const auto& file : files) {
    auto text = read_record(file);
    auto parsed = text ? parse_record(*text) : std::nullopt;
    // The record stays, since its owner is still using it. One that could not be read or parsed
    // passes this test, matches neither kind below, and is simply deleted.
    if (parsed && run_exists(parsed->owner, parsed->owner_stamp)) continue;  // that run is still going
    if (parsed && parsed->kind == TURN_KIND) clear_turn(parsed->rest, done);
    if (parsed && parsed->kind == DOWNLOAD_KIND) clear_download(parsed->rest, done);
    // The record goes even if ending the process or removing the folder failed, so each leftover
    // is tried once.
    fs::remove(file, ec);
  }
  return done;
}

}  // namespace brimvale::leftovers
