// mcp.json: exact bytes, escaping, owner-only files, whole-file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp_config.h"
#include "platform/env.h"
#include "platform/private_files.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// The tests pin the text that mcp_config_text produces and the file that write_mcp_config leaves
// in a folder. That folder has to exist beforehand, since the writer returns an error instead of
// creating it. slurp reads the file back in binary, so it can be compared byte for byte with
// freshly generated text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id and the object's address keep the folders of parallel runs and of objects alive
// together apart. The destructor also cleans up when an ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("brimvale-mcp-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(McpConfig, ExactBytes) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The port is a string because it becomes a command-line argument, and the text ends without a
  // newline.
  EXPECT_EQ(mcp_config_text("/opt/brimvale/brimvale", 51234, token),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"brimvale\": {\n"
            "      \"args\": [\n"
            "        \"mcp\",\n"
            "        \"--port\",\n"
            "        \"51234\"\n"
            "      ],\n"
            "      \"command\": \"/opt/brimvale/brimvale\",\n"
            "      \"env\": {\n"
            "        \"BRIMVALE_BRIDGE_TOKEN\": \"0123456789abcdef0123456789abcdef\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(McpConfig, BackslashesDoubledAndBadBytesReplaced) {
  std::string text = mcp_config_text("C:\\Program Files\\Brimvale\\brimvale.exe", 1, "t");
  EXPECT_NE(text.find("\"command\": \"C:\\\\Program Files\\\\Brimvale\\\\brimvale.exe\""), std::string::npos)
      << text;
  // 0xff never occurs in UTF-8 and the final 0xc3 lacks its second byte, so each becomes U+FFFD
  // (ef bf bd); the complete pair c3 a9 stays as it is.
  text = mcp_config_text(std::string("/opt/br\xff" "im/\xc3\xa9t\xc3"), 1, "t");
  EXPECT_NE(text.find("\"/opt/br\xef\xbf\xbdim/\xc3\xa9t\xef\xbf\xbd\""), std::string::npos) << text;
}

TEST(McpConfig, WritesTheRunningExecutableOwnerOnlyAndReplacesWhole) {
  TempDir dir;
  fs::path folder = dir.path / "claude";
  ASSERT_TRUE(platform::create_private_folder(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto first = write_mcp_config(folder, 1111, std::string(32, 'a'));
  ASSERT_TRUE(first) << first.error();
  // Port and token both differ from the first write, so anything left of the old file would show
  // in the comparison below.
  auto second = write_mcp_config(folder, 2222, std::string(32, 'b'));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, folder / "mcp.json");

  auto exe = platform::current_executable();
  ASSERT_TRUE(exe);
  // The writer is not told the command path; it finds the running executable itself, which here is
  // the test binary.
  EXPECT_EQ(slurp(*second), mcp_config_text(exe->string(), 2222, std::string(32, 'b')));
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the one file: no temporary leftovers.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST(McpConfig, UnwritableFolderIsAnError) {
  TempDir dir;
  auto missing = write_mcp_config(dir.path / "does-not-exist", 1, "t");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace brimvale
