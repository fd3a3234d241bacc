// The installation and the Debian package, from the outside: cmake --install into a temporary
// DESTDIR, cpack into a temporary folder, dpkg-deb to read and unpack the package, lintian to
// judge it, and the installed binary run in a pseudo-terminal to its prompt. Nothing is
// installed onto this machine.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/golden_screen.h"
#include "support/posix/private_home.h"
#include "support/posix/pty_process.h"
#include "support/vterm_screen.h"

namespace kestrelon::packaging {
namespace {

using namespace std::chrono_literals;
using testing::PrivateHome;
using testing::PtyProcess;
using testing::VtermScreen;

// Both routes to an installed tree start from this one build folder: cmake --install copies what
// has been built there, and the DebianPackage fixture hands its CPackConfig.cmake to cpack. The
// trees end up in scratch folders, where the tests list them, compare them and run the binary
// through ExpectRunToPromptAndExit. Every outside tool goes through Shell, whose status and merged
// output carry the verdict.
const std::string kBuildDir = KESTRELON_BUILD_DIR;
constexpr std::string_view kPrompt = "Press R To Repeat Or Any Other Key To Exit";
constexpr std::string_view kEmptyBarCell = "\u2591";

// The defaults are also the answer when the pipe cannot be opened, so a command that never started
// cannot pass for a success.
struct CommandResult {
  int status = -1;     // the exit status, or -1 when the command did not exit normally
  std::string output;  // stdout and stderr together
};

CommandResult Shell(const std::string& command) {
  CommandResult result;
  // The leading exec redirects the shell's own stderr, and every command after it inherits that. A
  // 2>&1 at the end would cover just the last command of a list.
  FILE* pipe = popen(("exec 2>&1; " + command).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // Reads to the end of the output before pclose, so a command that writes more than the pipe
  // holds is not left blocked.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  // pclose gives a wait status, not an exit code. After death by a signal WIFEXITED is false and
  // the status stays -1.
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// For the shell: inside single quotes, which the paths used here never contain.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A final line end adds no empty line: "a\nb\n" gives two lines and "" gives none. A blank line in
// the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

::testing::AssertionResult Succeeded(const CommandResult& result, const std::string& what) {
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " ended with " << result.status << ":\n"
                                       << result.output;
}

// Runs an installed binary in a 25 x 80 pseudo-terminal to its prompt and ends it with a key:
// the start screen, the final screen and exit status 0, as from the build folder.
void ExpectRunToPromptAndExit(const std::string& binary) {
  // Declared before the process, so it is destroyed after it and the home folder outlives the
  // process object.
  PrivateHome home;
  ASSERT_TRUE(home.ok());
  std::string error;
  const auto process =
      PtyProcess::Spawn(testing::IsolatedProgramOptions(binary, home.home(), "", ""), &error);
  ASSERT_NE(process, nullptr) << "cannot start " << binary << ": " << error;

  std::string empty_bar;
  // The match is on raw bytes, so the 41 cells have to arrive in one unbroken stretch, with no
  // escape sequence between them.
  for (int i = 0; i < 41; ++i) empty_bar += kEmptyBarCell;
  ASSERT_TRUE(process->WaitForOutput(empty_bar, 15s)) << "no start screen";
  {
    // Bytes alone do not show where text landed. A new terminal replays the output, and the check
    // at the prompt uses another one, so neither depends on the other's state.
    VtermScreen terminal;
    terminal.Feed(process->output());
    EXPECT_TRUE(terminal.ShowsCells(testing::StartScreen().cells)) << "the start screen";
  }
  ASSERT_TRUE(process->WaitForOutput(kPrompt, 25s)) << "no prompt";
  {
    VtermScreen terminal;
    terminal.Feed(process->output());
    EXPECT_TRUE(terminal.ShowsCells(testing::TooFastFinalScreen().cells)) << "the final screen";
  }
  // Any key but R will do: R would restart the measurement, and the wait for the exit would run
  // out.
  ASSERT_TRUE(process->Write("x"));
  const auto status = process->WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running after a key at the prompt";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
}

// Every file and link below root, as paths relative to it.
std::set<std::string> FilesBelow(const std::filesystem::path& root) {
  // Being sorted, the set compares equal whatever order the file system lists its entries in.
  std::set<std::string> files;
  // A root that does not exist makes the iterator throw instead of giving an empty set.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

TEST(ManualPage, FormatsWithoutAWord) {
  // Both commands check without printing the formatted page (-z does this for groff), so whatever
  // they print is a complaint.
  for (const std::string checker : {"groff -man -ww -z", "mandoc -Tlint"}) {
    const CommandResult result = Shell(checker + " " + Quoted(KESTRELON_MANUAL_PAGE));
    // Both checks are needed, since groff can warn and still exit with 0. Shell merges stderr into
    // the output, so such warnings reach the second check.
    EXPECT_EQ(result.status, 0) << checker;
    EXPECT_EQ(result.output, "") << checker;
  }
}

TEST(Install, PutsTheProgramItsManualPageAndDocumentsUnderThePrefixAndRunsFromThere) {
  PrivateHome scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string destdir = scratch.dir() + "/destdir";
  // DESTDIR goes in front of the whole prefix, so /usr/local/bin becomes destdir/usr/local/bin and
  // the real /usr/local stays untouched.
  ASSERT_TRUE(Succeeded(Shell("DESTDIR=" + Quoted(destdir) + " cmake --install " +
                              Quoted(kBuildDir) + " --prefix /usr/local"),
                        "cmake --install"));

  const std::set<std::string> expected = {
      "usr/local/bin/kestrelon",
      "usr/local/share/doc/kestrelon/README.md",
      "usr/local/share/doc/kestrelon/changelog",
      "usr/local/share/doc/kestrelon/copyright",
      "usr/local/share/man/man1/kestrelon.1",
  };
  // Equality works both ways: an extra file fails the test just as a missing one does.
  EXPECT_EQ(FilesBelow(destdir), expected);
  ExpectRunToPromptAndExit(destdir + "/usr/local/bin/kestrelon");
}

// When dpkg fails, "?" goes into the package's file name, and SetUp then stops at its check that
// the file exists.
std::string Architecture() {
  const CommandResult result = Shell("dpkg --print-architecture");
  return result.status == 0 ? Lines(result.output).at(0) : "?";
}

// The package, built by cpack from this build into a scratch folder of its own.
class DebianPackage : public ::testing::Test {
 protected:
  // Runs before each test, so every test has a package of its own. A failed ASSERT here keeps the
  // test's body from running.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    ASSERT_TRUE(
        Succeeded(Shell("cpack -G DEB --config " + Quoted(kBuildDir + "/CPackConfig.cmake") +
                        " -B " + Quoted(scratch_.dir() + "/out")),
                  "cpack"));
    // The pieces around KESTRELON_VERSION join at compile time, so the macro has to be a string
    // literal. The name has Debian's form, name_version_architecture.deb.
    deb_ = scratch_.dir() + "/out/kestrelon_" KESTRELON_VERSION "_" + Architecture() + ".deb";
    ASSERT_TRUE(std::filesystem::exists(deb_)) << deb_;
  }

  // The control fields; a multi-line value keeps its line ends.
  std::map<std::string, std::string> Fields() const {
    const CommandResult result = Shell("dpkg-deb --field " + Quoted(deb_));
    EXPECT_TRUE(Succeeded(result, "dpkg-deb --field"));
    std::map<std::string, std::string> fields;
    // The field that continuation lines belong to.
    std::string last;
    for (const std::string& line : Lines(result.output)) {
      // Tested before the colon, because a description line may itself contain ": " and would
      // otherwise be taken for a new field.
      if (!line.empty() && line[0] == ' ') {
        fields[last] += "\n" + line;
      } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
        last = line.substr(0, colon);
        // For "Section: utils" the colon is at 7, so the name is the first 7 characters and the
        // value starts at 9.
        fields[last] = line.substr(colon + 2);
      }
    }
    return fields;
  }

  // The packages that hold the shared libraries the packaged binary needs.
  std::set<std::string> PackagesOfNeededLibraries() const {
    const std::string unpacked = scratch_.dir() + "/needed";
    // EXPECT, not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(
        Succeeded(Shell("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(unpacked)), "dpkg-deb -x"));
    // With set -e a library that no package owns ends the loop with a failure. Without it, only
    // the last dpkg -S would decide the status. The leading * matches the library folder under
    // /lib as well as /usr/lib.
    const CommandResult result = Shell(
        "set -e; dir=$(dpkg-architecture -qDEB_HOST_MULTIARCH); "
        "for soname in $(objdump -p " +
        Quoted(unpacked + "/usr/bin/kestrelon") +
        " | awk '$1 == \"NEEDED\" { print $2 }'); do dpkg -S \"*/$dir/$soname\"; done");
    EXPECT_TRUE(Succeeded(result, "finding the libraries' packages"));
    std::set<std::string> packages;
    // A line such as "libc6:amd64: /lib/..." is cut at its first colon, leaving "libc6". Several
    // libraries of one package become one entry.
    for (const std::string& line : Lines(result.output))
      packages.insert(line.substr(0, line.find(':')));
    return packages;
  }

  PrivateHome scratch_;
  std::string deb_;
};

TEST_F(DebianPackage, DescribesItselfAndDependsOnThePackagesOfItsLibraries) {
  const std::map<std::string, std::string> fields = Fields();
  // A missing field is recorded as a failure and read as empty, so the remaining fields are still
  // checked.
  const auto field = [&fields](const std::string& name) {
    const auto found = fields.find(name);
    if (found != fields.end()) return found->second;
    ADD_FAILURE() << "no " << name << " field";
    return std::string();
  };
  EXPECT_EQ(field("Package"), "kestrelon");
  EXPECT_EQ(field("Version"), KESTRELON_VERSION);
  EXPECT_EQ(field("Architecture"), Architecture());
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_EQ(field("Priority"), "optional");
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos) << field("Maintainer");

  // A synopsis, then paragraphs of description.
  const std::vector<std::string> description = Lines(field("Description"));
  // Fields joined the lines with line ends, so they split again here. The ASSERT also guards the
  // access to description[0].
  ASSERT_GE(description.size(), 4U) << field("Description");
  EXPECT_LE(description[0].size(), 80U);

  // dpkg-shlibdeps writes each library's package with the least version the binary needs.
  const std::string depends_field = field("Depends");
  std::set<std::string> depends;
  std::istringstream list(depends_field);
  // std::ws drops the space after each comma, so the name starts at the entry's first character
  // and ends at its first space.
  for (std::string entry; std::getline(list >> std::ws, entry, ',');) {
    EXPECT_NE(entry.find(" (>= "), std::string::npos) << entry;
    depends.insert(entry.substr(0, entry.find(' ')));
  }
  // Names two packages outright, so that two equally empty sets could not pass the comparison
  // below.
  EXPECT_TRUE(depends.count("libasound2") == 1 && depends.count("libc6") == 1) << depends_field;
  EXPECT_EQ(depends, PackagesOfNeededLibraries()) << depends_field;
}

TEST_F(DebianPackage, HoldsTheProgramAndItsDocumentsWhereDebianExpectsThem) {
  const CommandResult listing = Shell("dpkg-deb --contents " + Quoted(deb_));
  ASSERT_TRUE(Succeeded(listing, "dpkg-deb --contents"));
  // Each line: mode, owner/group, size, date, time, path.
  std::vector<std::string> entries;
  for (const std::string& line : Lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    // Size, date and time are read only to get past them, since they change from build to build.
    fields >> mode >> owner >> size >> date >> time >> path;
    entries.push_back(mode.append(" ").append(owner).append(" ").append(path));
  }
  const std::vector<std::string> expected = {
      "drwxr-xr-x root/root ./usr/",
      "drwxr-xr-x root/root ./usr/bin/",
      "-rwxr-xr-x root/root ./usr/bin/kestrelon",
      "drwxr-xr-x root/root ./usr/share/",
      "drwxr-xr-x root/root ./usr/share/doc/",
      "drwxr-xr-x root/root ./usr/share/doc/kestrelon/",
      "-rw-r--r-- root/root ./usr/share/doc/kestrelon/README.md",
      "-rw-r--r-- root/root ./usr/share/doc/kestrelon/changelog.gz",
      "-rw-r--r-- root/root ./usr/share/doc/kestrelon/copyright",
      "drwxr-xr-x root/root ./usr/share/man/",
      "drwxr-xr-x root/root ./usr/share/man/man1/",
      "-rw-r--r-- root/root ./usr/share/man/man1/kestrelon.1.gz",
  };
  // These are vectors, so the order of the archive's entries counts too, as would a duplicate.
  EXPECT_EQ(entries, expected) << listing.output;
}

// The same documents both ways, a file the package compresses as name.gz.
TEST_F(DebianPackage, HoldsTheDocumentsOfTheInstallation) {
  const std::string installed = scratch_.dir() + "/installed";
  const std::string unpacked = scratch_.dir() + "/unpacked";
  // The prefix is /usr here, so that relative paths in this tree match those in the package.
  ASSERT_TRUE(Succeeded(Shell("DESTDIR=" + Quoted(installed) + " cmake --install " +
                              Quoted(kBuildDir) + " --prefix /usr"),
                        "cmake --install"));
  ASSERT_TRUE(
      Succeeded(Shell("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(unpacked)), "dpkg-deb -x"));
  // Leaves out the binary: only what lies under usr/share is compared.
  const auto documents = [](const std::set<std::string>& files) {
    std::set<std::string> shared;
    for (const std::string& file : files) {
      if (file.starts_with("usr/share/")) shared.insert(file);
    }
    return shared;
  };
  std::set<std::string> expected;
  for (const std::string& file : documents(FilesBelow(installed))) {
    const std::filesystem::path original = std::filesystem::path(installed) / file;
    std::filesystem::path packed = std::filesystem::path(unpacked) / file;
    const bool as_is = std::filesystem::exists(packed);
    // For changelog, which the package holds only compressed, the path becomes changelog.gz and
    // the comparison goes through gzip -dc.
    if (!as_is) packed += ".gz";
    expected.insert(std::filesystem::path(packed).lexically_relative(unpacked).string());
    std::string compare = as_is ? "cat " : "gzip -dc ";
    compare.append(Quoted(packed.string())).append(" | cmp - ").append(Quoted(original.string()));
    // The pipeline's status is that of cmp, which fails at the first differing byte or when one
    // side is shorter.
    EXPECT_TRUE(Succeeded(Shell(compare), "the package's copy of " + file));
  }
  // The loop starts from the installed files, so only this comparison notices a document that the
  // package alone holds.
  EXPECT_EQ(documents(FilesBelow(unpacked)), expected);
}

TEST_F(DebianPackage, RunsFromWhereItUnpacks) {
  const std::string root = scratch_.dir() + "/root";
  ASSERT_TRUE(Succeeded(Shell("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(root)), "dpkg-deb -x"));
  ExpectRunToPromptAndExit(root + "/usr/bin/kestrelon");
}

TEST_F(DebianPackage, PassesLintianWithoutErrorsOrWarnings) {
  const CommandResult result = Shell("lintian --fail-on error,warning " + Quoted(deb_));
  EXPECT_EQ(result.status, 0) << result.output;
  // Lintian starts each finding with its severity letter, so each error or warning is reported on
  // its own line, independently of the exit status.
  for (const std::string& line : Lines(result.output)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

}  // namespace
}  // namespace kestrelon::packaging
