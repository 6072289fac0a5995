// The app's own origin: lookup rules, fallbacks, real 404s and MIME types,
// over a small table compressed the way the build compresses desktop/dist.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/serve.h"

namespace brimvale {
namespace {

// Compresses a small map of web files with Brotli and checks how requests are answered from it.
// The fixture turns each path and content into an AssetEntry, and its table goes to serve_path
// with a bare path or to serve_app_request with a whole URI. Bodies that come back are compared
// with the uncompressed originals, so lookup and decompression are tested together. The fixture is
// built once and shared, and the entries point into its blobs, so it must outlive the tables made
// from it. Origin checks, MIME types, percent decoding and the page config rewrite are tested
// without the table.
struct FixtureTable {
  std::vector<std::string> paths;
  std::vector<std::string> blobs;
  std::vector<AssetEntry> entries;
  std::map<std::string, std::string> files;

  // Works in two passes because push_back may move the strings, and a short blob can keep its
  // bytes inside the string object itself. Pointers are taken only once both vectors have stopped
  // growing.
  explicit FixtureTable(std::map<std::string, std::string> f) : files(std::move(f)) {
    for (auto& [path, content] : files) {
      // On entry size is the room in the buffer; the encoder overwrites it with the number of
      // bytes written, which the resize below relies on.
      size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string out(size, '\0');
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                        reinterpret_cast<const uint8_t*>(content.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data())));
      out.resize(size);
      paths.push_back(path);
      blobs.push_back(out);
    }
    // The last field is the uncompressed length: for "/x.js" it is 1, however long the blob is.
    for (size_t i = 0; i < paths.size(); ++i)
      entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size(),
                         files[paths[i]].size()});
  }
  AssetTable table() const { return AssetTable(entries); }
};

const FixtureTable& fixture() {
  // Built in place on the first call and kept until the process ends, so the pointers in its
  // entries stay valid for every test. The PNG entry gives its length of 10 because its bytes
  // include NULs, where a plain literal would be cut off.
  static FixtureTable f({
      {"/dashboard.html", "<!DOCTYPE html><title>home</title>"},
      {"/editor.html", "<!DOCTYPE html><title>editor</title>"},
      {"/app-config.js", "window.projectDomain = 'x';"},
      {"/assets/js/state.js", "export const state = {};"},
      {"/assets/css/base.css", "body{}"},
      {"/assets/icons/logo.svg", "<svg/>"},
      {"/assets/image/404.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"/docs/index.html", "<p>docs</p>"},
      {"/my file.css", "a{}"},
      {"/x.js", "1"},
      {"/empty.txt", ""},
  });
  return f;
}

struct ServeCase {
  const char* path;
  int status;
  // Null in the 404 rows, so it may be read only after the status is known to be 200.
  const char* served;  // the file whose bytes come back, when found
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServeCase.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.path << "\" -> " << c.status; }

class ServePathTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServePathTest, FollowsTheLookupRules) {
  const ServeCase& c = GetParam();
  AssetTable table = fixture().table();
  host::ServedAsset got = host::serve_path(table, c.path);
  EXPECT_EQ(got.status, c.status) << c.path;
  if (c.status == 200) {
    EXPECT_EQ(got.body, fixture().files.at(c.served)) << c.path;
    // The type follows the file found, not the path asked for: "/dashboard" has no extension, yet
    // must come back as text/html.
    EXPECT_EQ(got.content_type, host::mime_type_for(c.served)) << c.path;
  } else {
    // A miss is plain text whatever the request looked like, so "/x.js%2" does not get a
    // JavaScript type.
    EXPECT_EQ(got.content_type, "text/plain");
  }
}

// Several 404 rows sit close to a real file to show which rule stops them: "/assets/../x.js" fails
// although "/x.js" exists, and "x.js" fails for want of its leading slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ServePathTest,
    ::testing::Values(ServeCase{"/dashboard.html", 200, "/dashboard.html"},
                      ServeCase{"/dashboard", 200, "/dashboard.html"},          // ".html" fallback
                      ServeCase{"/dashboard/", 200, "/dashboard.html"},         // trailing slash dropped
                      ServeCase{"/docs", 200, "/docs/index.html"},              // "/index.html" fallback
                      ServeCase{"/assets/js/state%2Ejs", 200, "/assets/js/state.js"},
                      ServeCase{"/my%20file.css", 200, "/my file.css"},
                      ServeCase{"/empty.txt", 200, "/empty.txt"},
                      ServeCase{"/", 404, nullptr},                             // no index page
                      ServeCase{"", 404, nullptr},
                      ServeCase{"/index.html", 404, nullptr},
                      ServeCase{"/../x.js", 404, nullptr},                      // never normalised
                      ServeCase{"/assets/../x.js", 404, nullptr},
                      ServeCase{"/%zz", 404, nullptr},                          // malformed escape
                      ServeCase{"/x.js%", 404, nullptr},
                      ServeCase{"/x.js%2", 404, nullptr},
                      ServeCase{"/x.js%00", 404, nullptr},                      // encoded NUL
                      ServeCase{"/x%00.js", 404, nullptr},
                      ServeCase{"/Editor.html", 404, nullptr},                  // case-sensitive
                      ServeCase{"/EDITOR.HTML", 404, nullptr},
                      ServeCase{"/editor.htm", 404, nullptr},
                      ServeCase{"/assets/js/", 404, nullptr},
                      ServeCase{"x.js", 404, nullptr}));

TEST(ServeAppRequest, QueryAndFragmentTakeNoPartInTheLookup) {
  AssetTable table = fixture().table();
  // The last URI also needs the ".html" fallback, which works only if "?id=7" is cut off before
  // the lookup.
  for (const char* uri : {"brimvale://localhost/editor.html?id=p1", "brimvale://localhost/editor.html?id=p1#data",
                          "brimvale://localhost/editor.html#tab", "brimvale://localhost/editor?id=7"}) {
    host::ServedAsset got = host::serve_app_request(table, uri);
    EXPECT_EQ(got.status, 200) << uri;
    EXPECT_EQ(got.body, fixture().files.at("/editor.html")) << uri;
    EXPECT_EQ(got.content_type, "text/html") << uri;
  }
}

TEST(ServeAppRequest, OnlyTheAppsOwnOriginIsServed) {
  AssetTable table = fixture().table();
  // The path exists in the table in each of these, so a 404 can come only from the scheme, host,
  // port or user part.
  for (const char* uri : {"brimvale://other/editor.html", "brimvale://localhost:8080/editor.html",
                          "brimvale://localhostx/editor.html", "http://localhost/editor.html",
                          "brimvale://user@localhost/editor.html", "brimvale:/editor.html"}) {
    EXPECT_EQ(host::serve_app_request(table, uri).status, 404) << uri;
  }
  EXPECT_TRUE(host::is_app_origin("brimvale://localhost/dashboard.html"));
  EXPECT_TRUE(host::is_app_origin("brimvale://localhost"));
  EXPECT_FALSE(host::is_app_origin("brimvale://localhost.evil/dashboard.html"));
  EXPECT_FALSE(host::is_app_origin("https://example.com/"));
}

TEST(MimeType, FollowsTheExtension) {
  // Only the text after the last dot of the file name counts: "/a.tar.gz" is judged by "gz", and
  // the dot in "/dir.d/file" belongs to a folder. Case is ignored here, unlike in the path lookup.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.html", "text/html"},        {"/a.js", "text/javascript"}, {"/vendor/fzstd.js", "text/javascript"},
      {"/a.css", "text/css"},          {"/a.svg", "image/svg+xml"},  {"/a.png", "image/png"},
      {"/a.json", "application/json"}, {"/A.PNG", "image/png"},      {"/a.tar.gz", "application/octet-stream"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(host::mime_type_for(path), type) << path;
}

TEST(PercentDecode, RejectsMalformedEscapesAndNul) {
  EXPECT_EQ(host::percent_decode("/a%20b%2fc"), "/a b/c");
  // 0x41 is "A" and 0x6a is "j"; hex digits are taken in either case.
  EXPECT_EQ(host::percent_decode("%41%6a"), "Aj");
  EXPECT_EQ(host::percent_decode("plain"), "plain");
  EXPECT_FALSE(host::percent_decode("%"));
  EXPECT_FALSE(host::percent_decode("%4"));
  EXPECT_FALSE(host::percent_decode("%g1"));
  EXPECT_FALSE(host::percent_decode("a%00b"));
}

}  // namespace
}  // namespace brimvale

namespace brimvale::host {
namespace {

TEST(PageConfig, ATestBuildNamesItsTestServiceAndKeepsTheRest) {
  const std::string script =
      "// Page configuration\nwindow.projectDomain = \"http://127.0.0.1:8787\";\ndocument.addEventListener('click', f);\n";
  EXPECT_EQ(page_config_with_service(script, "http://127.0.0.1:40123"),
            "// Page configuration\nwindow.projectDomain = \"http://127.0.0.1:40123\";\n"
            "document.addEventListener('click', f);\n");
  // The address goes in as a string literal, whatever it holds.
  EXPECT_EQ(page_config_with_service(script, "x\";alert(1);//"),
            "// Page configuration\nwindow.projectDomain = \"x\\\";alert(1);//\";\n"
            "document.addEventListener('click', f);\n");
  // Without an assignment to replace, the script comes back unchanged rather than with one added.
  EXPECT_EQ(page_config_with_service("no address here", "http://a"), "no address here");
}

}  // namespace
}  // namespace brimvale::host
