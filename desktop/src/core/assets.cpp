/*
 * Finds embedded files by exact path with a binary search and unpacks them on demand. Nothing is
 * cached, so each read decompresses again.
 */
#include "core/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace brimvale {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Relies on entries_ being sorted by path; in an unsorted table existing files could be missed.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return std::nullopt;
  return decompress_asset(*entry);
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  if (entry.original_size == 0) return out;
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter than
  // recorded is caught too.
  size_t size = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.original_size)
    return std::nullopt;
  return out;
}

}  // namespace brimvale
