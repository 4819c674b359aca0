// The busy cursor under a real display: its cursors come from this program's own resources through
// temporary files in the "XCURSOR" folder, once per process.
#include <gtest/gtest.h>

#include "dialogs/UBusyCursor.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

namespace {

using testing_support::TempDir;

constexpr int16_t kNumbers[] = {-4997, -4996, -4995, -4994};

bool FolderIsEmpty(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::string name = fd.cFileName;
    if (name != "." && name != "..") empty = false;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return empty;
}

// Each test gets its own temporary path and an unregistered process state.
class BusyCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetBusyCursorsForTests();
    char old[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("TMP", old, MAX_PATH);
    savedTmp_ = n > 0 && n < MAX_PATH ? std::string(old, n) : std::string();
    SetEnvironmentVariableA("TMP", temp_.path().c_str());
    cursorFolder_ = temp_.path() + "KVTempDir\\XCURSOR\\";
  }
  void TearDown() override {
    ForgetBusyCursorsForTests();
    SetEnvironmentVariableA("TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    FileRetryPolicy() = RetryPolicy{};
  }

  TempDir temp_;
  std::string savedTmp_;
  std::string cursorFolder_;
};

TEST_F(BusyCursor, FirstShowRegistersAllFourThroughTemporaryFilesOnce) {
  ShowBusyCursor();
  EXPECT_EQ(ScreenCursor(), crBusy);
  ASSERT_TRUE(DirectoryExists(cursorFolder_));
  EXPECT_TRUE(FolderIsEmpty(cursorFolder_)) << "temporary cursor files are deleted";
  HCURSOR handles[4];
  for (int i = 0; i < 4; ++i) {
    handles[i] = ScreenCursorHandle(kNumbers[i]);
    EXPECT_NE(handles[i], nullptr) << kNumbers[i];
  }
  EXPECT_EQ(GetCursor(), ScreenCursorHandle(crBusy));

  // Later calls touch no files: the folder is not even created again, and the handles stay.
  ASSERT_TRUE(RemoveDirectoryA(cursorFolder_.c_str()));
  HideBusyCursor();
  EXPECT_EQ(ScreenCursor(), crDefault);
  ShowBusyCursor();
  EXPECT_FALSE(DirectoryExists(cursorFolder_));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ScreenCursorHandle(kNumbers[i]), handles[i]);
}

TEST_F(BusyCursor, HideAsFirstCallStillRegisters) {
  HideBusyCursor();
  EXPECT_EQ(ScreenCursor(), crDefault);
  for (int16_t n : kNumbers) EXPECT_NE(ScreenCursorHandle(n), nullptr) << n;
  EXPECT_TRUE(FolderIsEmpty(cursorFolder_));
}

TEST_F(BusyCursor, UnwritableFolderStillSwitchesTheNumber) {
  // A plain file where the folder should be: nothing can be written below it.
  ForceDirectories(temp_.path() + "KVTempDir\\");
  testing_support::WriteFileBytes(temp_.path() + "KVTempDir\\XCURSOR", "x");
  FileRetryPolicy() = RetryPolicy{2, 1};
  ShowBusyCursor();
  EXPECT_EQ(ScreenCursor(), crBusy);
  for (int16_t n : kNumbers) EXPECT_EQ(ScreenCursorHandle(n), nullptr) << n;
  HideBusyCursor();
  EXPECT_EQ(ScreenCursor(), crDefault);
}

// A window that follows the screen cursor shows the animated cursor over its client area while busy and
// leaves the default to its class cursor.
TEST_F(BusyCursor, WindowFollowsScreenCursor) {
  ShowBusyCursor();
  EXPECT_TRUE(HandleScreenCursorMessage(0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), ScreenCursorHandle(crBusy));
  EXPECT_FALSE(HandleScreenCursorMessage(0, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)));
  HideBusyCursor();
  EXPECT_FALSE(HandleScreenCursorMessage(0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
}

}  // namespace
