/*
 * Tests the file helpers against real files in a TempDir: backslash handling in paths, existence
 * checks on folders, locked files and links, folder creation and the special roots, the saving
 * stream that keeps hidden and read-only marks, the retrying saves and copies, and the number
 * hash. Locks come from CreateFileA with no sharing; in one test a second thread releases the lock
 * while the save is still retrying.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(AddTrailingBackslash, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},       {"C", "C:\\"},         {"c", "c:\\"},         {"C:", "C:"},
      {"C:\\x", "C:\\x\\"}, {"C:\\x\\", "C:\\x\\"}, {"1", "1\\"},   {"ab", "ab\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AddTrailingBackslash(in), out) << in;
  // Only one trailing backslash is removed: "C:\x\\" keeps one.
  EXPECT_EQ(RemoveTrailingBackslash("C:\\x\\\\"), "C:\\x\\");
  EXPECT_EQ(RemoveTrailingBackslash("C:\\x"), "C:\\x");
}

TEST(FileExists, FoldersLockedFilesAndMissing) {
  TempDir dir;
  const std::string file = dir.file("a.txt");
  WriteFileBytes(file, "x");
  EXPECT_TRUE(FileExists(file));
  // FileExists is false for a folder, and DirectoryExists below is false for a file.
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.file("sub")));
  EXPECT_FALSE(FileExists(dir.file("missing\\deeper.txt")));
  // A name with invalid characters gives false rather than an error.
  EXPECT_FALSE(FileExists(dir.file("bad|name?.txt")));
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_FALSE(DirectoryExists(file));

  // Opened without sharing: FileExists must still answer true while nobody else can open the file.
  HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FileExists(file));
  CloseHandle(exclusive);
}

TEST(FileExists, SymbolicLinks) {
  TempDir dir;
  const std::string target = dir.file("target.txt");
  const std::string link = dir.file("link.txt");
  WriteFileBytes(target, "x");
  // Wine 8 answers success but creates no link; the test only means something where links exist.
  if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), 0) || GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links on this platform";
  EXPECT_TRUE(FileExists(link));
  // The target is locked exclusively; the link must still count as an existing file.
  HANDLE exclusive = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(FileExists(link)) << "a link to a locked file still exists";
  CloseHandle(exclusive);
  DeleteFileA(target.c_str());
  // With the target deleted the link leads nowhere and is no longer a file.
  EXPECT_FALSE(FileExists(link)) << "a dangling link is no file";
}

TEST(ForceDirectories, CreatesLevelsAndHandlesShortPaths) {
  TempDir dir;
  EXPECT_TRUE(ForceDirectories("C:"));
  EXPECT_TRUE(ForceDirectories(dir.file("a\\b\\c\\")));
  EXPECT_TRUE(DirectoryExists(dir.file("a\\b\\c")));
  // Calling it again on an existing path returns true as well.
  EXPECT_TRUE(ForceDirectories(dir.file("a\\b\\c")));  // exists already
  try {
    // An empty path raises EInOutError with ErrorCode 3 rather than returning false.
    ForceDirectories("");
    FAIL() << "empty path must raise";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Verzeichnis kann nicht erstellt werden");
    EXPECT_EQ(e.ErrorCode, 3);
  }
  WriteFileBytes(dir.file("file"), "x");
  // A file where a folder should go gives false without raising, unlike the empty path.
  EXPECT_FALSE(ForceDirectories(dir.file("file\\sub")));  // a file is in the way: false, no error
  // Creates the folders before the file name, x\y here.
  ForceFileFolder(dir.file("x\\y\\z.txt"));
  EXPECT_TRUE(DirectoryExists(dir.file("x\\y")));
}

TEST(FolderRoots, FollowTheOverridesAndTemp) {
  TempDir dir;
  // With the common documents folder pointed into the temp dir, GetClientRoot builds its path
  // there and creates the folder.
  SetSpecialFolderOverride(kCsidlCommonDocuments, dir.path());
  EXPECT_EQ(GetClientRoot(), dir.path() + "KV-ClientRoot\\default\\");
  EXPECT_TRUE(DirectoryExists(dir.file("KV-ClientRoot\\default")));
  SetSpecialFolderOverride(kCsidlCommonDocuments, "");

  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  // GetTempPathA already ends in a backslash, which AddTrailingBackslash keeps as it is.
  const std::string expected = AddTrailingBackslash(tmp) + "KVTempDir\\XCURSOR\\";
  EXPECT_EQ(GetTempFolder("XCURSOR"), expected);
  EXPECT_TRUE(DirectoryExists(expected));
  EXPECT_EQ(GetTempFolder(), AddTrailingBackslash(tmp) + "KVTempDir\\");
}

TEST(BetterFileStream, OverwritesHiddenReadOnlyAndKeepsTheMarks) {
  TempDir dir;
  const std::string file = dir.file("suite.txt");
  WriteFileBytes(file, "old content that is longer");
  // Hidden and read-only are marks a plain overwrite would trip over.
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  TStringList lines;
  lines.Add("neu");
  lines.Add("Grüße");
  SaveStringsToFile(lines, file);
  // Lines end in CRLF and the umlauts are single bytes FC and DF; the literal is split so 'e' is
  // not read as another hex digit of \xDF.
  EXPECT_EQ(ReadFileBytes(file), "neu\r\nGr\xFC\xDF" "e\r\n");
  const DWORD attr = GetFileAttributesA(file.c_str());
  // Both marks are back on the file after the save.
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_READONLY);
}

TEST(BetterFileStream, FailureNamesTheFileAndRestoresMarks) {
  TempDir dir;
  const std::string file = dir.file("ro.txt");
  WriteFileBytes(file, "x");
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
  // The exclusive handle makes the stream's open fail.
  HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  try {
    TBetterFileStream s(file, true, true);
    FAIL() << "must not open a file held exclusively";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Datei " + file + " kann nicht erstellt werden");
  }
  CloseHandle(exclusive);
  // Even after the failed open the read-only mark is back.
  EXPECT_TRUE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// A file held open without sharing: released within the retries, the save gets through.
TEST(RetryingSave, SucceedsOnceTheLockIsReleased) {
  TempDir dir;
  const std::string file = dir.file("locked.txt");
  WriteFileBytes(file, "old");
  HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // The second thread frees the lock after 500 ms, while SaveStringsToFile is still retrying.
  std::thread releaser([exclusive] {
    Sleep(500);
    CloseHandle(exclusive);
  });
  TStringList lines;
  lines.Add("new");
  EXPECT_NO_THROW(SaveStringsToFile(lines, file));
  releaser.join();
  EXPECT_EQ(ReadFileBytes(file), "new\r\n");

  TStringList loaded;
  loaded.Add("earlier");
  // A missing file leaves the list as it was; an existing one replaces its contents, without the
  // line ends.
  LoadStringsFromFile(loaded, dir.file("missing.txt"));
  EXPECT_EQ(loaded.Strings, std::vector<std::string>{"earlier"});
  LoadStringsFromFile(loaded, file);
  EXPECT_EQ(loaded.Strings, std::vector<std::string>{"new"});
}

// Held for the whole time: after 100 tries 100 ms apart the last error reaches the caller.
TEST(RetryingSave, TheHundredthErrorReachesTheCaller) {
  TempDir dir;
  const std::string file = dir.file("locked.txt");
  WriteFileBytes(file, "old");
  HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // Pins the numbers the timing check below depends on.
  ASSERT_EQ(FileRetryPolicy().Tries, 100);
  ASSERT_EQ(FileRetryPolicy().PauseMs, 100u);
  const DWORD start = GetTickCount();
  EXPECT_THROW(SaveStreamToFile(TMemoryStream{'n'}, file), EFCreateError);
  const DWORD elapsed = GetTickCount() - start;
  // 100 tries with 99 pauses of 100 ms make at least 9900 ms; 200 ms are allowed for
  // GetTickCount's coarse steps.
  EXPECT_GE(elapsed, 99u * 100u - 200u) << "gave up before the 100th try";
  CloseHandle(exclusive);
  // The failed save left the old content in place.
  EXPECT_EQ(ReadFileBytes(file), "old");
}

TEST(SaveStreamToFileAltName, MovesToBracketedNames) {
  TempDir dir;
  const std::string file = dir.file("a.ani");
  WriteFileBytes(file, "old");
  HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // With the name locked, the stream is saved as "[1]a.ani" and that path is returned.
  EXPECT_EQ(SaveStreamToFileAltName(TMemoryStream{'n', 'e', 'w'}, file), dir.file("[1]a.ani"));
  EXPECT_EQ(ReadFileBytes(dir.file("[1]a.ani")), "new");
  CloseHandle(exclusive);
  // Once the lock is gone the original name is used again.
  EXPECT_EQ(SaveStreamToFileAltName(TMemoryStream{'x'}, file), file);
  TMemoryStream back{'k'};
  // Loading a missing file leaves the stream's bytes unchanged.
  LoadStreamFromFile(back, dir.file("gone.bin"));
  EXPECT_EQ(back, TMemoryStream{'k'});
  LoadStreamFromFile(back, file);
  EXPECT_EQ(back, TMemoryStream{'x'});
}

TEST(DeleteAndCopy, Basics) {
  TempDir dir;
  EXPECT_TRUE(DeleteFileIfExists(dir.file("none")));
  const std::string src = dir.file("src.bin");
  std::string big(150000, '\0');
  // i * 7 cut to a char runs through every byte value, so a missing or shifted block shows in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFileBytes(src, big);
  // The source is held open for reading by another handle, and the copy must create the folders
  // deep\er on the way.
  HANDLE reader = CreateFileA(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(CopyFileRetry(src, dir.file("deep\\er\\dst.bin")));  // source held open for reading by another
  CloseHandle(reader);
  EXPECT_EQ(ReadFileBytes(dir.file("deep\\er\\dst.bin")), big);
  EXPECT_TRUE(DeleteFileIfExists(src));
  EXPECT_FALSE(FileExists(src));
  // A missing source raises EFCreateError rather than returning false.
  EXPECT_THROW(CopyFileRetry(src, dir.file("x.bin")), EFCreateError);
  // The pause grows by 100 ms per try: try 1 gives 100, try 3 gives 300, try 10 gives 1000.
  const DWORD pauses[] = {CopyRetryPauseMs(1), CopyRetryPauseMs(2), CopyRetryPauseMs(3), CopyRetryPauseMs(10)};
  EXPECT_EQ(pauses[0], 100u);
  EXPECT_EQ(pauses[1], 200u);
  EXPECT_EQ(pauses[2], 300u);
  EXPECT_EQ(pauses[3], 1000u);
}

TEST(NewUniqueNumber, StaysInRangeAndVaries) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int n = NewUniqueNumber();
    ASSERT_GE(n, 0);
    // 268435456 is 2^28, the range of a 28-bit ELF hash.
    ASSERT_LT(n, 268435456);
    seen.insert(n);
  }
  // 2000 draws may repeat a value at most 10 times.
  EXPECT_GT(seen.size(), 1990u);
  // The hash itself, on a known text: the classic ELF hash values.
  EXPECT_EQ(ElfHash(std::string("")), 0u);
  EXPECT_EQ(ElfHash(std::string("A")), 0x41u);
  // "AB": (0x41 << 4) + 0x42 = 0x410 + 0x42 = 0x452.
  EXPECT_EQ(ElfHash(std::string("AB")), 0x452u);
  EXPECT_EQ(ElfHash(std::u16string(u"AB")), 0x452u);
  // For ASCII text the narrow and the UTF-16 forms hash the same.
  EXPECT_EQ(ElfHash(std::string("00000000-0000-0000-0000-000000000000")), ElfHash(std::u16string(u"00000000-0000-0000-0000-000000000000")));
}
