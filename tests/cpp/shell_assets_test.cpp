// The embedded table holds exactly the files of desktop/dist, each
// decompressing byte-for-byte to what is on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/assets.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// The tests compare the table compiled into the binary with the files under desktop/dist, and
// check entry order, compression and page heads. read_bytes supplies the raw side of the
// comparison and AssetTable::read the decompressed side. The walk over dist needs the source tree
// at BRIMVALE_SOURCE_DIR when the test runs, so a tree changed after the build makes it fail.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EmbeddedAssets, EveryDistFileDecompressesByteForByte) {
  fs::path dist = fs::path(BRIMVALE_SOURCE_DIR) / "desktop" / "dist";
  AssetTable table(embedded_assets());
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    // Hidden files and editor leftovers do not count as assets; if the table held one, the set
    // comparison below would fail.
    if (name.starts_with(".") || name.ends_with("~") || name.ends_with(".swp")) continue;
    std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    on_disk.insert(key);
    auto bytes = table.read(key);
    ASSERT_TRUE(bytes.has_value()) << key << " is not in the embedded table (rebuild?)";
    EXPECT_TRUE(*bytes == read_bytes(entry.path())) << key << " differs from the file on disk";
  }
  std::set<std::string> in_table;
  for (const auto& e : table.entries()) in_table.insert(std::string(e.path));
  // The loop above only shows that each file on disk is in the table; set equality also catches an
  // entry whose file is gone.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(on_disk.count("/dashboard.html"));
  EXPECT_TRUE(on_disk.count("/app-config.js"));
  // Copied in by the build from the npm package, never committed.
  EXPECT_TRUE(on_disk.count("/assets/js/vendor/fzstd.js"));
}

TEST(EmbeddedAssets, SortedAndStoredCompressed) {
  auto entries = embedded_assets();
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; }));
  size_t stored = 0, content = 0;
  for (const auto& e : entries) {
    stored += e.size;
    content += e.original_size;
  }
  // Totals are compared rather than single entries, because a very small file can grow when
  // compressed.
  EXPECT_LT(stored, content);
}

TEST(EmbeddedAssets, DamagedStreamIsAbsentNotGarbage) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  AssetEntry entry{"/x", junk, sizeof junk, 10};
  EXPECT_FALSE(decompress_asset(entry).has_value());
}

TEST(EmbeddedAssets, PageHeadsLoadConfigurationFirstAndBaseStylesFirst) {
  AssetTable table(embedded_assets());
  const std::tuple<const char*, const char*, const char*> pages[] = {
      {"/dashboard.html", "<title>Brimvale \u2014 Home</title>", "/assets/js/home.js"},
      {"/auth.html", "<title>Brimvale \u2014 Sign in</title>", "/assets/js/auth.js"},
  };
  for (auto [path, title, entry] : pages) {
    auto html = table.read(path);
    ASSERT_TRUE(html) << path;
    EXPECT_NE(html->find(title), std::string::npos) << path;
    size_t config = html->find("<script src=\"/app-config.js\"></script>");
    size_t first_css = html->find("rel=\"stylesheet\"");
    size_t base = html->find("href=\"/assets/css/base.css\"");
    ASSERT_NE(config, std::string::npos) << path;
    ASSERT_NE(base, std::string::npos) << path;
    EXPECT_LT(config, first_css) << path;
    EXPECT_LT(config, html->find("type=\"module\"")) << path;
    // The search restarts one past the first stylesheet and so finds the second, which base.css
    // must precede. With a single stylesheet the result is npos, the largest size_t, and the check
    // still holds.
    EXPECT_LT(base, html->find("rel=\"stylesheet\"", first_css + 1)) << path;
    EXPECT_NE(html->find(std::string("<script type=\"module\" src=\"") + entry + "\"></script>"), std::string::npos)
        << path;
  }
}

}  // namespace
}  // namespace brimvale
