// Lists the entries of a folder one at a time, optionally descending into sub-folders depth first.
// Entries are produced as they are found; only the chain of interrupted parent listings is kept.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class TDICustomFileFinder;
using TDIFileFinderProgress = std::function<void(TDICustomFileFinder* sender)>;

class TDICustomFileFinder {
 public:
  TDICustomFileFinder() = default;
  virtual ~TDICustomFileFinder();
  TDICustomFileFinder(const TDICustomFileFinder&) = delete;
  TDICustomFileFinder& operator=(const TDICustomFileFinder&) = delete;

  // Decides whether the entry in FoundPath/FindData is reported.
  virtual bool AcceptEntry() = 0;

  bool FindNext();

  const std::string& SearchFolder() const { return FSearchFolder; }
  void SetSearchFolder(const std::string& folder);

  bool Recurse = false;
  bool FileFilter = true;
  bool FolderFilter = false;
  TDIFileFinderProgress OnProgress;

  const std::string& FoundPath() const { return FFoundPath; }
  const WIN32_FIND_DATAA& FindData() const { return FFindData; }

 private:
  void CloseAll();
  bool StartListing();
  // Examines the entry in FFindData; true when it is reported.
  bool Examine(bool& descended);

  HANDLE FFindHandle = INVALID_HANDLE_VALUE;
  bool FListing = false;
  WIN32_FIND_DATAA FFindData{};
  std::string FSearchFolder;
  std::vector<std::pair<std::string, HANDLE>> FFolderStack;
  std::string FFoundPath;
};

class TDIFileFinder : public TDICustomFileFinder {
 public:
  bool AcceptEntry() override { return true; }
};
