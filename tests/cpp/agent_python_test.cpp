/*
 * Checks how a working Python 3 is found and, when there is none, installed. The tests build up in
 * layers: the probe of one program, the version taken from a folder name, the search over PATH and
 * then the folder roots, and last `ensure_python`, which searches, runs `winget` and searches
 * again. Shell scripts in a temporary tree play Python and winget. Those that matter for order
 * append their call to one shared log, so a test can compare what was started, with which
 * arguments and in what sequence.
 */
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "agent_internal.h"
#include "platform/python_setup.h"

namespace {

using namespace brimvale::agent;
using agent_test::FakeApp;
using agent_test::lines_of;
using agent_test::slurp;
using agent_test::Tree;
namespace fs = std::filesystem;

// A stand-in that notes how it was called, then plays `body`.
std::string logged(const Tree& t, const std::string& body) {
  return "printf '%s %s\\n' \"$0\" \"$*\" >> " + (t.log / "calls").string() + "\n" + body;
}

// A log that was never written reads as an empty string and gives an empty list, so "nothing was
// started" is simply `calls(t).empty()`.
std::vector<std::string> calls(const Tree& t) { return lines_of(slurp(t.log / "calls")); }

const std::string WORKS = "printf 'Python 3.13.1\\n'\n";
const std::string BROKEN = "exit 1\n";

// Either stream is enough on its own: a Python 2 line on stdout does not hide a Python 3 line on
// stderr. Leading white space is skipped, but any other byte before the capital "Python 3" fails
// the match, and a nonzero exit fails even with a good version line. On POSIX an exit of 9009
// arrives as 49 (9009 mod 256), which is still nonzero.
TEST(ProbePython, WorkingPython3IsTheVersionLineOnEitherStream) {
  struct Case {
    const char* name;
    std::string body;
    bool works;
  } cases[] = {
      {"stdout", "printf 'Python 3.12.1\\n'", true},
      {"leading blank lines", "printf '  \\n\\tPython 3.9.0\\n'", true},
      {"stderr", "printf 'Python 3.11.0\\n' >&2", true},
      {"stdout says 2, stderr says 3", "printf 'Python 2.7.18\\n'; printf 'Python 3.1\\n' >&2", true},
      {"python 2", "printf 'Python 2.7.18\\n'", false},
      {"nonzero exit", "printf 'Python 3.12.1\\n'; exit 1", false},
      {"windows store alias", "exit 9009", false},
      {"lower case", "printf 'python 3.12.1\\n'", false},
      {"invalid bytes before", "printf '\\377Python 3.12\\n'", false},
  };
  for (const auto& c : cases) {
    Tree t;
    t.script(t.bin / "python", c.body + "\n");
    EXPECT_EQ(probe_python(t.env(), "python", {"--version"}), c.works) << c.name;
  }
  // With nothing in bin/, a program that cannot be started counts as not working instead of
  // raising an error.
  Tree t;
  EXPECT_FALSE(probe_python(t.env(), "python", {"--version"})) << "missing program";
}

// The key is the number left once a leading "Python" is taken off, and 0 when the rest is not a
// whole 32-bit number. So "311-32" and "3 1" give 0, a plus sign is accepted, and 4294967296, one
// above the largest value, becomes 0 and does not wrap.
TEST(PythonFolderVersion, SortKeyFromTheFolderName) {
  struct Case {
    const char* path;
    std::uint32_t key;
  } cases[] = {
      {"/x/Python313", 313}, {"/x/Python39", 39},     {"/x/Python3", 3},        {"/x/Python311-32", 0},
      {"/x/Python+312", 312}, {"/x/Python", 0},       {"/x/Python4294967295", 4294967295u},
      {"/x/Python4294967296", 0}, {"/x/313", 313},    {"/x/", 0},               {"/x/Python3 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(python_folder_version(c.path), c.key) << c.path;
}

// Each of the first two names answers, but not as a Python 3, so the search has to go on to `py`,
// the one name that is called with an extra `-3`.
TEST(FindPython, ProbesPathNamesInOrderFirst) {
  Tree t;
  t.script(t.bin / "python", logged(t, "exit 9009\n"));
  t.script(t.bin / "python3", logged(t, "printf 'Python 2.7.18\\n'\n"));
  t.script(t.bin / "py", logged(t, "printf 'Python 3.12.1\\n'\n"));
  auto found = find_python(t.env());
  EXPECT_EQ(found.where, PythonSearch::Where::on_path);
  EXPECT_EQ(calls(t), (std::vector<std::string>{(t.bin / "python").string() + " --version",
                                                 (t.bin / "python3").string() + " --version",
                                                 (t.bin / "py").string() + " -3 --version"}));
}

TEST(FindPython, FoldersAreTriedHighestVersionFirstThenTheNextRoot) {
  Tree t;
  fs::path root = t.local / "Programs" / "Python";
  // The keys are 39, 0 and 313, so the order is Python313, Python39, Python311-32. Sorting the
  // names as text would put Python39 first. All three are broken, which forces the search through
  // the whole root.
  for (const char* name : {"Python39", "Python311-32", "Python313"})
    t.script(root / name / "python3", logged(t, BROKEN));
  fs::create_directories(root / "Python3");           // no program inside: skipped without a probe
  // This one would work, so if the folder filter let it in, the search would end here and never
  // reach the second root.
  t.script(root / "Python2" / "python3", logged(t, WORKS));  // not a Python3 folder
  t.script(t.programs / "Python312" / "python3", logged(t, WORKS));

  auto found = find_python(t.env());
  EXPECT_EQ(found.where, PythonSearch::Where::in_folder);
  EXPECT_EQ(found.folder, t.programs / "Python312");
  EXPECT_EQ(calls(t), (std::vector<std::string>{
                          (root / "Python313" / "python3").string() + " --version",
                          (root / "Python39" / "python3").string() + " --version",
                          (root / "Python311-32" / "python3").string() + " --version",
                          (t.programs / "Python312" / "python3").string() + " --version",
                      }));
}

// bin/ and the second root are empty here, so the only Python is under the `localappdata` root and
// the result depends on that variable alone.
TEST(FindPython, RootsAreOnlySearchedWhenTheirVariablesAreSet) {
  Tree t;
  t.script(t.local / "Programs" / "Python" / "Python313" / "python3", WORKS);
  auto env = t.env();
  env.localappdata.reset();
  EXPECT_EQ(find_python(env).where, PythonSearch::Where::not_found);
  env.localappdata = t.local.string();
  EXPECT_EQ(find_python(env).where, PythonSearch::Where::in_folder);
}

// Runs `ensure_python` with a tree and an app that records its events. A success holds nullopt
// when Python answers on PATH, or the folder it was found in; an error holds the full text for the
// person.
class EnsurePython : public ::testing::Test {
 protected:
  // The fixed text around each install failure; `detail` is the part that differs between the
  // tests.
  static std::string frame(const std::string& detail) {
    return "The design skill needs Python 3, and Brimvale couldn't install it.\n\n" + detail +
           "\n\nInstall Python 3 from https://www.python.org/downloads/ and send your message again.";
  }
  // Returns every `claude` event, not just those of kind `preparing`, so comparing with
  // ONE_PREPARING also shows that nothing else was sent.
  std::vector<std::string> preparing() {
    std::vector<std::string> out;
    for (const auto& e : app.claude_events()) out.push_back(e.dump());
    return out;
  }
  const std::vector<std::string> ONE_PREPARING = {
      R"({"kind":"preparing","text":"Installing Python for the design skill…"})"};
  Tree t;
  FakeApp app;
};

TEST_F(EnsurePython, FoundOnPathOrInAFolderInstallsNothing) {
  t.python_on_path();
  t.script(t.bin / "winget", logged(t, "exit 0\n"));
  auto on_path = ensure_python(t.env(), app);
  ASSERT_TRUE(on_path);
  EXPECT_EQ(*on_path, std::nullopt);

  fs::remove(t.bin / "python");
  t.script(t.programs / "Python313" / "python3", WORKS);
  auto in_folder = ensure_python(t.env(), app);
  ASSERT_TRUE(in_folder);
  EXPECT_EQ(*in_folder, t.programs / "Python313");
  EXPECT_TRUE(app.claude_events().empty());
  EXPECT_TRUE(calls(t).empty());
}

TEST_F(EnsurePython, WingetRunsWithTheExactArgumentsAndWhatItInstalledIsFound) {
  fs::path installed = t.local / "Programs" / "Python" / "Python313";
  // Writes one argument per line, so the check below sees where each argument begins and ends.
  // Then it puts a Python where the second search will look, using absolute paths because bin/ is
  // the whole PATH.
  t.script(t.bin / "winget", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (t.log / "winget").string() +
                                 "\n/bin/mkdir -p " + installed.string() + "\nprintf '#!/bin/sh\\necho Python 3.13.0\\n' > " +
                                 (installed / "python3").string() + "\n/bin/chmod +x " +
                                 (installed / "python3").string() + "\n");
  auto r = ensure_python(t.env(), app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, installed);
  EXPECT_EQ(lines_of(slurp(t.log / "winget")),
            (std::vector<std::string>{"install", "--id", "Python.Python.3.13", "--exact", "--source", "winget",
                                      "--scope", "user", "--silent", "--accept-package-agreements",
                                      "--accept-source-agreements", "--disable-interactivity"}));
  EXPECT_EQ(preparing(), ONE_PREPARING);
}

TEST_F(EnsurePython, WingetFailureShowsTheStatusAndTheLastSixLines) {
  std::string body;
  for (int i = 1; i <= 17; ++i) body += "echo 'out " + std::to_string(i) + "'\n";
  for (int i = 1; i <= 3; ++i) body += "echo 'err " + std::to_string(i) + "' >&2\n";
  // The tail takes stdout first and then stderr: 17 + 3 lines, of which the last six are out 15 to
  // 17 and err 1 to 3. The blank line printed first is trimmed away.
  t.script(t.bin / "winget", logged(t, "echo\n" + body + "exit 3\n"));
  // Only a Python 2 anywhere: not a working Python 3, before or after winget.
  t.script(t.bin / "python3", logged(t, "printf 'Python 2.7.18\\n'\n"));
  auto r = ensure_python(t.env(), app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), frame("`winget install` failed (exit code: 3):\nout 15\nout 16\nout 17\nerr 1\nerr 2\nerr 3"));
  EXPECT_EQ(preparing(), ONE_PREPARING);
  // The search runs again after the failed install.
  std::string probe = (t.bin / "python3").string() + " --version";
  EXPECT_EQ(calls(t), (std::vector<std::string>{probe, (t.bin / "winget").string() + " install --id Python.Python.3.13 "
                                                       "--exact --source winget --scope user --silent "
                                                       "--accept-package-agreements --accept-source-agreements "
                                                       "--disable-interactivity",
                                                probe}));
}

// An exit status of 0 is not taken as proof: the search runs again, and its failure gives a text
// of its own that suggests a restart.
TEST_F(EnsurePython, WingetThatSucceedsButInstallsNothing) {
  t.script(t.bin / "winget", "exit 0\n");
  auto r = ensure_python(t.env(), app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), frame("It was installed, but Brimvale can't find it. Restarting Brimvale usually fixes this."));
}

TEST_F(EnsurePython, WingetMissing) {
  auto r = ensure_python(t.env(), app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), frame("`winget` could not be started: No such file or directory"));
  EXPECT_EQ(preparing(), ONE_PREPARING);
}

TEST_F(EnsurePython, PythonFoundAfterAFailedWingetWins) {
  // winget reports a failure, yet a Python is there on the second search.
  t.script(t.bin / "winget", "printf '#!/bin/sh\\necho Python 3.13.0\\n' > " + (t.bin / "python").string() +
                                 "\n/bin/chmod +x " + (t.bin / "python").string() + "\nexit 1\n");
  auto r = ensure_python(t.env(), app);
  ASSERT_TRUE(r) << r.error();
  // nullopt, since the new Python sits in bin/ and is found by name; the second search decides the
  // outcome, not winget's exit status.
  EXPECT_EQ(*r, std::nullopt);
}

// Where the system's package manager owns Python (Linux), a missing Python
// is one sentence for the person; winget is never started.
TEST_F(EnsurePython, WithoutAnInstallerThePersonIsToldHowToInstallPython3) {
  auto setup = brimvale::platform::python_setup();
  EXPECT_EQ(setup.installer, std::nullopt);
  EXPECT_EQ(setup.missing_text,
            "The design skill needs Python 3, which isn’t on this computer — install the `python3` package with "
            "your system’s package manager (for example `sudo apt install python3`), then send your message again.");
  EXPECT_EQ(env_from_system().winget, std::nullopt) << "the application uses this system's way";

  // A winget is there on PATH and would be logged, so the empty log below shows that it was left
  // alone by choice and not because it was absent.
  t.script(t.bin / "winget", logged(t, "exit 0\n"));
  auto env = t.env();
  // An empty `winget` turns the install step off, and the error is then `python_missing_text`
  // itself, without the frame used for install failures.
  env.winget = setup.installer;
  env.python_missing_text = setup.missing_text;
  auto r = ensure_python(env, app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), setup.missing_text);
  EXPECT_EQ(r.error().find("winget"), std::string::npos);
  EXPECT_EQ(r.error().find('\n'), std::string::npos) << "one sentence";
  EXPECT_TRUE(calls(t).empty()) << "nothing started";
  EXPECT_TRUE(preparing().empty()) << "nothing is being installed";

  // A Python that answers is used as before.
  t.python_on_path();
  auto found = ensure_python(env, app);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::nullopt);
}

// A carriage return at a line's end goes as well, and a stream of nothing but spaces adds no empty
// line. The limit counts from the end: 2 of x, y, z leaves y and z.
TEST(OutputTail, TrimsEachStreamDropsEmptyOnesAndKeepsTheLastLines) {
  EXPECT_EQ(output_tail("\n a\r\nb \n", "  ", 6), "a\nb");
  EXPECT_EQ(output_tail("", "x\ny\nz", 2), "y\nz");
  EXPECT_EQ(output_tail("", "", 6), "");
}

}  // namespace
