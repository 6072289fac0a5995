#pragma once
// The web content carried inside the executable: every file of desktop/dist,
// Brotli-compressed at build time, keyed by its absolute path under the app's
// origin ("/dashboard.html"). Lookup is exact and case-sensitive.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale {

struct AssetEntry {
  std::string_view path;
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed bytes
  std::size_t original_size;  // bytes after decompression
};

// The generated table, sorted by path.
std::span<const AssetEntry> embedded_assets();

class AssetTable {
 public:
  // `entries` must be sorted by path and outlive the table.
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry for exactly `path`, or nullptr.
  const AssetEntry* find(std::string_view path) const;
  // The decompressed bytes of `path`; nullopt when absent or the stored
  // stream is damaged.
  std::optional<std::string> read(std::string_view path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Decompresses one stored entry; nullopt when the stream is damaged or does
// not have the recorded size.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

}  // namespace brimvale
