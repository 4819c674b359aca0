/*
 * Tests the shell-launch request code: the text helpers, how ShellVerb and OpenDocument quote
 * targets and pick a program, the program table against registry file associations, moving the
 * table from its old place, and the right-Ctrl choice dialog. Most tests install CallRecorder, so
 * launches are recorded instead of made. The fixture redirects the common documents folder to a
 * temporary root and copies one echo program under three names. Launches are expected to write
 * that program's path and command line to the file named by SMS_ECHO_OUT. Launches run on
 * ShellLaunchPool, so tests wait on counts or on that file, and TearDown waits until the pool is
 * idle.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "request/UShellLaunch.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

namespace {

// Cuts the module path after its last backslash, keeping the backslash. If there is none, npos + 1
// wraps to 0 and the result is empty.
std::string TestFolder() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string s(self);
  return s.substr(0, s.find_last_of('\\') + 1);
}

// Idle needs both counts at zero at once, since a queued launch has no busy worker yet. The result
// is false if WaitFor gives up.
bool PoolIdle() {
  return WaitFor([] { return ShellLaunchPool().BusyCount() == 0 && ShellLaunchPool().QueueCount() == 0; });
}

// Records the launch calls instead of making them.
struct CallRecorder {
  // The hook can be called from pool threads, so every access to calls takes the lock. The
  // destructor clears the hook before the captured this dies, and later launches run for real.
  CallRecorder() {
    SetShellCallHook([this](const TShellCall& c) {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back(c);
    });
  }
  ~CallRecorder() { SetShellCallHook(nullptr); }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
  // back() needs at least one call, so callers first wait until Count() has grown.
  TShellCall Last() {
    std::lock_guard<std::mutex> g(lock);
    return calls.back();
  }
  std::mutex lock;
  std::vector<TShellCall> calls;
};

// 0x80 is the key-down bit that GetKeyState reports as a negative value. SetKeyboardState changes
// only the calling thread's key state, and that is the thread that calls OpenDocument here.
void SetRightCtrl(bool down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_RCONTROL] = down ? 0x80 : 0;
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

// A file type "<ext>" whose "open" command is program "%1". Wine's shell reads the classes root only, so it
// goes there; the test's Wine prefix is thrown away after the run, and the entries are removed anyway.
struct Association {
  // Example: program C:\t\assoc.exe gives the command "C:\t\assoc.exe" "%1", with the program and
  // the target quoted separately.
  Association(const std::string& ext, const std::string& program) : ext_(ext) {
    RegSetValueA(HKEY_CLASSES_ROOT, ext.c_str(), REG_SZ, "SmsTest.Document", 0);
    const std::string cmd = "\"" + program + "\" \"%1\"";
    RegSetValueA(HKEY_CLASSES_ROOT, "SmsTest.Document\\shell\\open\\command", REG_SZ,
                 cmd.c_str(), 0);
  }
  ~Association() {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ext_.c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "SmsTest.Document");
  }
  std::string ext_;
};

class ShellLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
    ForceDirectories(GetClientRoot());
    // Set in this process's environment so that launched echo programs inherit it.
    SetEnvironmentVariableA("SMS_ECHO_OUT", echoOut.c_str());
    // A program in a folder with a blank, and a file named like the folder's first word beside it.
    ForceDirectories(files.path() + "My Tools");
    ASSERT_TRUE(CopyFileA((TestFolder() + "cmdline_echo.exe").c_str(), viewer.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((TestFolder() + "cmdline_echo.exe").c_str(), decoy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((TestFolder() + "cmdline_echo.exe").c_str(), associated.c_str(), FALSE));
    WriteFileBytes(document, "Text");
  }
  void TearDown() override {
    // Waits for the pool first, so no launch still running sees the environment, keys or folder
    // override being reset.
    EXPECT_TRUE(PoolIdle());
    // Releases every key, so a right Ctrl left down by a failed test cannot open the choice dialog
    // in the next one.
    SetKeyboardState(std::vector<BYTE>(256, 0).data());
    SetEnvironmentVariableA("SMS_ECHO_OUT", nullptr);
    SetSpecialFolderOverride(kCsidlCommonDocuments, "");
  }
  void WriteTable(const std::string& lines) { WriteFileBytes(ProgramTableFileName(), lines); }
  // A missing file means no program has written yet. The empty result keeps WaitFor polling.
  std::string EchoLines() { return FileExists(echoOut) ? ReadFileBytes(echoOut) : std::string(); }

  TempDir root, files;
  // Members are initialized in declaration order, so files exists before these paths are built
  // from it.
  std::string echoOut = files.file("echo.txt");
  std::string viewer = files.path() + "My Tools\\viewer.exe";
  std::string decoy = files.file("My.exe");
  std::string associated = files.file("assoc.exe");
  std::string document = files.file("Brief an Erika.smsxq");
};

}  // namespace

TEST(ShellLaunchText, AddressDetectionAndQuoteRemoval) {
  const std::pair<const char*, bool> addresses[] = {
      {"http://example.de", true},     {"HTTPS://example.de/a", true}, {"Ftp:host", true},
      {"telnet:x", true},              {"gopher:x", true},             {"prospero:x", true},
      {"nntp:x", true},                {"wais:x", true},               {"MailTo:info@example.de", true},
      {"news:x", true},                {"WwW.example.de", true},       {"ftp.example.de", true},
      {"info@example.de", true},       {"C:\\Post\\a@b.txt", false},   {"C:\\Daten\\brief.txt", false},
      {"\\\\server\\share\\a.doc", false}, {"httpx.txt", false},       {"", false},
  };
  for (const auto& [target, expected] : addresses) EXPECT_EQ(IsInternetAddress(target), expected) << target;

  EXPECT_EQ(RemoveQuotes("\"C:\\a b\""), "C:\\a b");
  EXPECT_EQ(RemoveQuotes("\"a\""), "a");
  // Quotes are removed only from a string longer than two characters that starts and ends with
  // one. A lone leading quote stays.
  EXPECT_EQ(RemoveQuotes("\"\""), "\"\"") << "two characters stay";
  EXPECT_EQ(RemoveQuotes("\"a"), "\"a");
  EXPECT_EQ(LowerFileExtension("C:\\Ordner.neu\\Brief.PDF"), ".pdf");
  EXPECT_EQ(LowerFileExtension("C:\\Ordner.neu\\Brief"), "");
}

// An already quoted target is passed on unchanged, and an unquoted address is quoted once. A table
// match instead creates a process with the program and the target each quoted.
TEST_F(ShellLaunch, QuotedTargetsAreQuotedExactlyOnce) {
  CallRecorder rec;
  ShellVerb("explore", "\"C:\\Daten\\SMS Setup\\Templates\"");
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 1; }));
  EXPECT_FALSE(rec.Last().CreatesProcess);
  EXPECT_EQ(rec.Last().Verb, "explore");
  EXPECT_EQ(rec.Last().File, "\"C:\\Daten\\SMS Setup\\Templates\"");

  ShellVerb("open", "https://example.de/a?b=1");
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 2; }));
  EXPECT_EQ(rec.Last().File, "\"https://example.de/a?b=1\"");

  WriteTable(".smsxq=" + viewer + "\r\n");
  OpenDocument("open", "\"" + document + "\"", false);
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 3; }));
  EXPECT_TRUE(rec.Last().CreatesProcess);
  EXPECT_EQ(rec.Last().CommandLine, "\"" + viewer + "\" \"" + document + "\"");

  // Addresses never go through the table or the association, even with a table line for their ending.
  WriteTable(".de=" + viewer + "\r\n");
  OpenDocument("open", "www.example.de", false);
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 4; }));
  EXPECT_FALSE(rec.Last().CreatesProcess);
  EXPECT_EQ(rec.Last().File, "\"www.example.de\"");
}

TEST_F(ShellLaunch, TableWinsOverTheAssociationAndTheChosenProgramRuns) {
  Association assoc(".smsxq", associated);
  EXPECT_EQ(FindProgramFor(document, false).Program, associated) << "without a table: the association";

  // The comment line and the ".SMSXQ.bak" line must not match. The upper-case entry shows that a
  // longer ending does not count as ".smsxq".
  WriteTable("; other tools\r\n.SMSXQ.bak=x\r\n.smsxq=" + viewer + "\r\n");
  const TProgramChoice choice = FindProgramFor("\"" + document + "\"", false);
  EXPECT_EQ(choice.Program, viewer);
  EXPECT_FALSE(choice.Cancelled);

  // The real start: the program path has a blank and "My.exe" lies in front of it; the program itself
  // must run, and it receives the target as one quoted argument.
  OpenDocument("open", "\"" + document + "\"", false);
  ASSERT_TRUE(WaitFor([&] { return !EchoLines().empty(); }));
  // The part before '|' proves that viewer.exe ran, not My.exe, which is how an unquoted
  // "C:\...\My Tools\viewer.exe" would be split.
  EXPECT_EQ(EchoLines(), viewer + "|\"" + viewer + "\" \"" + document + "\"\r\n");
}

TEST_F(ShellLaunch, ShellOpensAQuotedTargetWithItsAssociation) {
  Association assoc(".smsxq", associated);
  ShellVerb("open", "\"" + document + "\"");
  ASSERT_TRUE(WaitFor([&] { return !EchoLines().empty(); }));
  const std::string line = EchoLines();
  EXPECT_EQ(line.substr(0, line.find('|')), associated);
  EXPECT_NE(line.find(" \"" + document + "\"\r\n"), std::string::npos) << line;
  // A doubled quote would mean the already quoted target was quoted again.
  EXPECT_EQ(line.find("\"\""), std::string::npos) << line;
}

// The old file and folder are removed before the expectations, so a failure leaves nothing behind
// for other tests.
TEST_F(ShellLaunch, TableAtTheOldPlaceMovesToTheClientRoot) {
  const std::string old = OldProgramTableFileName();
  ForceDirectories(old.substr(0, old.find_last_of('\\')));
  WriteFileBytes(old, ".smsxq=" + viewer + "\r\n");
  const TProgramChoice choice = FindProgramFor(document, false);
  const bool oldGone = !FileExists(old);
  DeleteFileIfExists(old);
  RemoveDirectoryA(old.substr(0, old.find_last_of('\\')).c_str());
  EXPECT_EQ(choice.Program, viewer);
  EXPECT_TRUE(oldGone);
  EXPECT_EQ(ReadFileBytes(ProgramTableFileName()), ".smsxq=" + viewer + "\r\n");
}

namespace {
// Runs once the file dialog of this thread is open, from inside its modal loop.
std::function<void(HWND)> gDialogAction;
// Makes the action run once per dialog, even though the timer keeps firing every 100 ms.
bool gDialogSeen = false;
HWND FindThreadDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM l) -> BOOL {
        // Writes the first visible window of this thread with the compared class name through l
        // and stops the enumeration. found stays null if there is none.
        char cls[16] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
          *reinterpret_cast<HWND*>(l) = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}
// A thread timer with no window is dispatched by whatever message loop runs on this thread. Here
// that is the dialog's modal loop, while OpenDocument is still blocked.
void CALLBACK DialogTimer(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg = FindThreadDialog();
  if (!dlg || gDialogSeen) return;
  gDialogSeen = true;
  if (gDialogAction) gDialogAction(dlg);
}
}  // namespace

TEST_F(ShellLaunch, ChoiceDialogOnlyWithRightCtrlCancelLaunchesNothingConfirmFillsTheTable) {
  CallRecorder rec;
  WriteTable(".smsxq=" + viewer + "\r\n");
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, &DialogTimer);
  gDialogSeen = false;
  gDialogAction = [](HWND dlg) { PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0); };

  SetRightCtrl(false);
  // Without the right Ctrl key, the table entry is used directly and the launch is recorded.
  OpenDocument("open", document, true);
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 1; }));
  EXPECT_FALSE(gDialogSeen) << "no dialog without the right Ctrl key";

  SetRightCtrl(true);
  ASSERT_LT(GetKeyState(VK_RCONTROL), 0);
  OpenDocument("open", document, true);
  // The dialog runs modally on this thread, so OpenDocument returns only after it has closed, and
  // gDialogSeen can be checked at once.
  EXPECT_TRUE(gDialogSeen);
  EXPECT_TRUE(PoolIdle());
  EXPECT_EQ(rec.Count(), 1u) << "a cancelled choice launches nothing";

  // Confirmed: the chosen file becomes the table's line for the ending and is started.
  gDialogSeen = false;
  gDialogAction = [this](HWND dlg) {
    // The decoy path goes into both filename controls before OK is posted.
    SetDlgItemTextA(dlg, 0x480, decoy.c_str());  // edt1
    SetDlgItemTextA(dlg, 0x47c, decoy.c_str());  // cmb13
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  };
  OpenDocument("open", document, true);
  SetRightCtrl(false);
  KillTimer(nullptr, timer);
  gDialogAction = nullptr;
  EXPECT_TRUE(gDialogSeen);
  ASSERT_TRUE(WaitFor([&] { return rec.Count() == 2; }));
  // The chosen program is expected without quotes and the target with them. The table's line for
  // the ending now names the decoy.
  EXPECT_EQ(rec.Last().CommandLine, decoy + " \"" + document + "\"");
  EXPECT_EQ(ReadFileBytes(ProgramTableFileName()), ".smsxq=" + decoy + "\r\n");
}

TEST_F(ShellLaunch, OpenFolderAndSelectRefusesAPathThatDoesNotExist) {
  EXPECT_FALSE(OpenFolderAndSelect(files.path() + "gibt es nicht\\x.txt"));
}
