/*
 * Walks a folder listing one entry per FindNext call, descending depth first when Recurse is set.
 * The open find handle, FListing and the stack of parked parent listings carry the walk from one
 * call to the next. SetSearchFolder closes all of them and starts over. FindNext returns false
 * once the top listing is exhausted, which leaves the finder ready to list the same folder again.
 */
#include "util/UDIFileFinder.h"

#include <cstring>

TDICustomFileFinder::~TDICustomFileFinder() { CloseAll(); }

void TDICustomFileFinder::CloseAll() {
  if (FFindHandle != INVALID_HANDLE_VALUE) FindClose(FFindHandle);
  FFindHandle = INVALID_HANDLE_VALUE;
  for (auto& entry : FFolderStack)
    if (entry.second != INVALID_HANDLE_VALUE) FindClose(entry.second);
  FFolderStack.clear();
  FListing = false;
}

void TDICustomFileFinder::SetSearchFolder(const std::string& folder) {
  CloseAll();
  FSearchFolder = folder;
  // The trailing backslash lets StartListing and Examine append names directly: "C:\Data" becomes
  // "C:\Data\" and the pattern "C:\Data\*".
  if (!FSearchFolder.empty() && FSearchFolder.back() != '\\') FSearchFolder += '\\';
}

bool TDICustomFileFinder::StartListing() {
  FFindHandle = FindFirstFileA((FSearchFolder + "*").c_str(), &FFindData);
  return FFindHandle != INVALID_HANDLE_VALUE;
}

bool TDICustomFileFinder::Examine(bool& descended) {
  descended = false;
  const bool isFolder = (FFindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder && (strcmp(FFindData.cFileName, ".") == 0 || strcmp(FFindData.cFileName, "..") == 0)) return false;
  if (isFolder && Recurse) {
    // The parent's open listing moves onto the stack. The current handle is cleared so that
    // CloseAll closes that listing only once, from the stack.
    FFolderStack.emplace_back(FSearchFolder, FFindHandle);
    FFindHandle = INVALID_HANDLE_VALUE;
    FSearchFolder = FSearchFolder + FFindData.cFileName + "\\";
    if (FolderFilter) {
      FFoundPath = FSearchFolder;
      if (AcceptEntry()) {
        FListing = false;  // the sub-folder's listing starts at the next call
        return true;
      }
    }
    if (OnProgress) OnProgress(this);
    descended = true;
    return false;
  }
  if (isFolder) {
    if (FolderFilter) {
      FFoundPath = FSearchFolder + FFindData.cFileName + "\\";
      if (AcceptEntry()) return true;
    }
  } else if (FileFilter) {
    FFoundPath = FSearchFolder + FFindData.cFileName;
    if (AcceptEntry()) return true;
  }
  if (OnProgress) OnProgress(this);
  return false;
}

bool TDICustomFileFinder::FindNext() {
  bool have;
  if (!FListing) {
    // A fresh listing of FSearchFolder is opened on the first call after SetSearchFolder, after a
    // finished walk, or after a recursed folder was reported.
    FListing = true;
    have = StartListing();
  } else {
    have = FindNextFileA(FFindHandle, &FFindData) != FALSE;
  }
  for (;;) {
    while (have) {
      bool descended = false;
      if (Examine(descended)) return true;
      if (descended)
        have = StartListing();  // a sub-folder that cannot be listed contributes nothing
      else
        have = FindNextFileA(FFindHandle, &FFindData) != FALSE;
    }
    if (FFindHandle != INVALID_HANDLE_VALUE) FindClose(FFindHandle);
    FFindHandle = INVALID_HANDLE_VALUE;
    if (FFolderStack.empty()) {
      FListing = false;
      return false;
    }
    FSearchFolder = FFolderStack.back().first;
    FFindHandle = FFolderStack.back().second;
    FFolderStack.pop_back();
    // Resumes the parent listing just after the sub-folder entry it had reached.
    have = FindNextFileA(FFindHandle, &FFindData) != FALSE;
  }
}
