/*
 * Tests TDIFileFinder on a small folder tree built in a TempDir: the default listing of one
 * folder's files, depth-first recursion with progress calls, folders reported before their
 * entries, and empty or missing folders. Each test drives the finder only through FindNext until
 * it returns false and compares paths relative to the root.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestSupport.h"
#include "util/UDIFileFinder.h"
#include "util/UFileUtils.h"

using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

std::vector<std::string> Collect(TDIFileFinder& f, const std::string& root) {
  std::vector<std::string> out;
  while (f.FindNext()) out.push_back(f.FoundPath().substr(root.size()));
  return out;
}

// Three levels: root/{a.txt, d1/{b.txt, d2/{c.txt, d3/{e.txt}}}, z.txt}
void MakeTree(const TempDir& dir) {
  ForceDirectories(dir.file("d1\\d2\\d3"));
  WriteFileBytes(dir.file("a.txt"), "");
  WriteFileBytes(dir.file("z.txt"), "");
  WriteFileBytes(dir.file("d1\\b.txt"), "");
  WriteFileBytes(dir.file("d1\\d2\\c.txt"), "");
  WriteFileBytes(dir.file("d1\\d2\\d3\\e.txt"), "");
}

// Depth first: a sub-folder's entries come right after the folder, before the parent's remaining entries.
void ExpectDepthFirst(const std::vector<std::string>& got, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    // rfind(folder, 0) == 0 is a starts-with test; first and last find the outermost entries under
    // the folder.
    auto first = std::find_if(got.begin(), got.end(), [&](const std::string& p) { return p.rfind(folder, 0) == 0; });
    auto last = std::find_if(got.rbegin(), got.rend(), [&](const std::string& p) { return p.rfind(folder, 0) == 0; });
    ASSERT_NE(first, got.end()) << folder;
    const auto count = std::count_if(got.begin(), got.end(), [&](const std::string& p) { return p.rfind(folder, 0) == 0; });
    // last.base() points one past the last match, so a span equal to the count means nothing else
    // sits in between; with {a, d1\b, z, d1\c} the span is 3 against a count of 2 and the check
    // fails.
    EXPECT_EQ(std::distance(first, last.base()), count) << folder << " entries are not contiguous";
  }
}

}  // namespace

TEST(FileFinder, DefaultsListOnlyFilesOfOneFolder) {
  TempDir dir;
  MakeTree(dir);
  TDIFileFinder f;
  // Given without the trailing backslash, the folder comes back from SearchFolder with one.
  f.SetSearchFolder(RemoveTrailingBackslash(dir.path()));
  EXPECT_EQ(f.SearchFolder(), dir.path());
  auto got = Collect(f, dir.path());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_EQ(f.SearchFolder(), dir.path());
  // After FindNext has returned false, one more call starts over and finds a file again.
  EXPECT_TRUE(f.FindNext()) << "a further call starts the listing over";
}

TEST(FileFinder, RecursesThreeLevelsDepthFirst) {
  TempDir dir;
  MakeTree(dir);
  TDIFileFinder f;
  f.SetSearchFolder(dir.path());
  f.Recurse = true;
  int progress = 0;
  f.OnProgress = [&](TDICustomFileFinder*) { ++progress; };
  auto got = Collect(f, dir.path());
  auto sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "d1\\b.txt", "d1\\d2\\c.txt", "d1\\d2\\d3\\e.txt", "z.txt"}));
  ExpectDepthFirst(got, {"d1\\", "d1\\d2\\", "d1\\d2\\d3\\"});
  // d1, d2 and d3 are descended into; more calls than that are allowed.
  EXPECT_GE(progress, 3);  // each descended folder is announced
  EXPECT_EQ(f.SearchFolder(), dir.path());
}

TEST(FileFinder, FolderFilterReportsFolderBeforeItsEntries) {
  TempDir dir;
  MakeTree(dir);
  TDIFileFinder f;
  f.SetSearchFolder(dir.path());
  f.Recurse = true;
  f.FolderFilter = true;
  auto got = Collect(f, dir.path());
  // Each folder must be an entry of its own, with no entry under it listed earlier.
  for (const std::string folder : {"d1\\", "d1\\d2\\", "d1\\d2\\d3\\"}) {
    auto at = std::find(got.begin(), got.end(), folder);
    ASSERT_NE(at, got.end()) << folder;
    for (auto it = got.begin(); it != at; ++it)
      EXPECT_NE(it->rfind(folder, 0), 0u) << *it << " came before its folder " << folder;
  }
  // Five files and three folders make 8; the "." entry is never reported.
  EXPECT_EQ(got.size(), 8u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "."), 0);

  TDIFileFinder flat;
  flat.SetSearchFolder(dir.path());
  flat.FolderFilter = true;
  flat.FileFilter = false;
  // Without Recurse and with files filtered out, the root's one subfolder is all that is left.
  EXPECT_EQ(Collect(flat, dir.path()), std::vector<std::string>{"d1\\"});
}

TEST(FileFinder, EmptyAndMissingFolders) {
  TempDir dir;
  TDIFileFinder f;
  f.SetSearchFolder(dir.path());
  // An empty folder and a missing one both end the listing at once, without an error.
  EXPECT_FALSE(f.FindNext());
  f.SetSearchFolder(dir.file("missing"));
  EXPECT_FALSE(f.FindNext());
}
