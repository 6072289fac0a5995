// Downloads and verifies an update installer from a loopback server the way
// `update_install` does (streamed to a private file, hashed on the way,
// minisign-verified, progress payloads built per chunk; the installer is not
// started), beside `curl` writing the same file in the same run. Each side
// runs as its own process, alternating; wall time and peak resident memory
// (ru_maxrss) come from the process's own end.
//
//   update_download measure <url> <signature file> <key line> <curl> <runs> <bytes>
//   update_download fetch <url> <signature file> <key line> <temp folder>
//
// Built and run by bench/update.sh.
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "updater.h"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& raw) {
  // The length from sodium counts the closing zero byte, which pop_back removes: 3 raw bytes give
  // a length of 5 and a text of 4 characters.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

int fetch(const std::string& url, const std::string& sig_file, const std::string& key, const std::string& temp) {
  updater::UpdateSettings settings;
  settings.os = "linux";
  settings.installer_kind = "run";
  settings.public_key = key;
  settings.user_agent = "Brimvale/0.2.0 (updater)";
  settings.temp_root = temp;
  // Must come before FoundUpdate is built from settings.request, so that the pending update
  // carries the five minutes too.
  settings.request.timeout = std::chrono::minutes(5);
  PendingUpdate pending;
  pending.update = updater::FoundUpdate{"9.9.9", std::nullopt, std::nullopt, url, base64(read_file(sig_file)),
                                        settings.request};
  std::uint64_t events = 0;
  std::size_t payload_bytes = 0;
  updater::InstallHooks hooks;
  std::string started;
  // Takes the place of starting the installer: it notes the program's path, which leads the
  // cleanup below to its folder, and returns 1 as if a process had started.
  hooks.start = [&](const platform::SpawnSpec& spec) -> Result<std::uint32_t> {
    started = spec.program;
    return std::uint32_t{1};
  };
  // Does nothing, so this process runs on to its cleanup and its own exit code.
  hooks.exit_app = [] {};
  auto done = updater::install(
      settings, pending,
      [&](const nlohmann::ordered_json& p) {
        ++events;
        payload_bytes += p.dump().size();  // as the page would be sent it
      },
      hooks);
  if (!done) {
    std::fprintf(stderr, "install failed: %s (%s)\n", updater::update_error_message(done.error()).c_str(),
                 done.error().text.c_str());
    return 1;
  }
  std::fprintf(stderr, "%llu progress events\n", static_cast<unsigned long long>(events));
  std::error_code ec;
  // With the error code a failed removal does not throw, so cleanup cannot turn a finished
  // download into a failed run.
  fs::remove_all(fs::path(started).parent_path(), ec);
  // A run that built no progress payload counts as failed, and run_child then ends the whole
  // benchmark.
  return payload_bytes > 0 ? 0 : 1;
}

struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  long max_rss_kib = 0;
};

Sample run_child(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in argv, which must stay unchanged until execv. The list is
  // built before the fork and ends in a null pointer, as execv requires.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would mix in the
  // earlier runs.
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  // A child ended by a signal fails the first test, one with a nonzero code the second. Either
  // stops the benchmark, so no median includes a failed run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {std::chrono::duration<double>(end - start).count(), secs(usage.ru_utime) + secs(usage.ru_stime),
          usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this is the upper of the two middle values: four samples give index 2, the
  // third smallest.
  return v[v.size() / 2];
}

int measure(const std::string& self, const std::string& url, const std::string& sig, const std::string& key,
            const std::string& curl, int runs, double bytes) {
  // The process id keeps the folders of benchmarks running side by side apart.
  std::string temp = fs::temp_directory_path() / ("brimvale-bench-" + std::to_string(getpid()));
  fs::create_directories(temp);
  std::vector<double> ours_s, curl_s, ours_m, curl_m, ours_c, curl_c;
  for (int i = 0; i < runs; ++i) {
    Sample o = run_child({self, "fetch", url, sig, key, temp});
    // With -f an HTTP error becomes a nonzero exit code, so an error page is not timed as a
    // download.
    Sample c = run_child({curl, "-s", "-f", "-o", temp + "/curl-copy", url});
    ours_s.push_back(o.seconds);
    curl_s.push_back(c.seconds);
    ours_m.push_back(o.max_rss_kib / 1024.0);
    curl_m.push_back(c.max_rss_kib / 1024.0);
    ours_c.push_back(o.cpu_seconds);
    curl_c.push_back(c.cpu_seconds);
    // Removed so that the next curl run creates its file anew instead of overwriting one.
    fs::remove(temp + "/curl-copy");
  }
  fs::remove_all(temp);
  double mb = bytes / 1e6;
  // Throughput uses decimal megabytes, unlike the MiB of the memory figures: 200000000 bytes with
  // a median of 0.5 s give 400 MB/s. The ratio printed below is above 1 when the update path is
  // faster than curl.
  double ours = mb / median(ours_s), theirs = mb / median(curl_s);
  std::printf("%.0f MB x %d runs, medians:\n", mb, runs);
  std::printf("  update_install path : %7.1f MB/s  peak RSS %6.1f MiB  CPU %.2f s\n", ours, median(ours_m),
              median(ours_c));
  std::printf("  curl -o file        : %7.1f MB/s  peak RSS %6.1f MiB  CPU %.2f s\n", theirs, median(curl_m),
              median(curl_c));
  std::printf("  throughput ratio    : %.2fx curl\n", ours / theirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  if (a.size() == 6 && a[1] == "fetch") return fetch(a[2], a[3], a[4], a[5]);
  // The link /proc/self/exe is resolved to this program's real path because execv does not search
  // PATH. The curl argument has to be a path for the same reason.
  if (a.size() == 8 && a[1] == "measure")
    return measure(fs::canonical("/proc/self/exe"), a[2], a[3], a[4], a[5], std::stoi(a[6]), std::stod(a[7]));
  std::fprintf(stderr, "usage: update_download measure <url> <sig> <key> <curl> <runs> <bytes>\n");
  return 2;
}
