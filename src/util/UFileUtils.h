// Where the tool's files live and how they are read and written. Files are shared with the office suite,
// which may hold one open for a moment or mark it hidden or read-only, so loads and saves retry instead of
// failing at the first sharing conflict, and overwriting keeps the suite's attribute marks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/ElfHash.h"
#include "util/Exceptions.h"
#include "util/Ustrutils.h"

// Shell special folder number of the machine's common documents folder.
constexpr int kCsidlCommonDocuments = 46;

std::string GetSpecialFolder(int csidl);
std::string GetClientRoot();
std::string GetTempFolder(const std::string& sub = std::string());

// Tests point the special folders at a temporary root; an empty path removes the override.
void SetSpecialFolderOverride(int csidl, const std::string& path);

std::string AddTrailingBackslash(const std::string& path);
std::string RemoveTrailingBackslash(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& folder);
void ForceFileFolder(const std::string& fileName);

// A read/write stream over a file that clears read-only and hidden before opening and puts them back
// when destroyed.
class TBetterFileStream {
 public:
  TBetterFileStream(const std::string& fileName, bool clearAttributes, bool truncate);
  ~TBetterFileStream();
  TBetterFileStream(const TBetterFileStream&) = delete;
  TBetterFileStream& operator=(const TBetterFileStream&) = delete;

  void Write(const void* data, size_t size);  // raises EInOutError on failure
  std::vector<uint8_t> ReadAll();
  HANDLE Handle() const { return FHandle; }

 private:
  void RestoreAttributes();

  HANDLE FHandle = INVALID_HANDLE_VALUE;
  DWORD FAttributes = 0;
  bool FRestore = false;
  std::string FFileName;
};

// A byte buffer as the retrying stream helpers read and write it.
using TMemoryStream = std::vector<uint8_t>;

// Retry policy of the shared-file helpers; tests shorten it.
struct RetryPolicy {
  int Tries = 100;
  DWORD PauseMs = 100;
};
RetryPolicy& FileRetryPolicy();

void SaveStringsToFile(const TStringList& list, const std::string& fileName);
void LoadStringsFromFile(TStringList& list, const std::string& fileName);
bool SaveStreamToFile(const TMemoryStream& stream, const std::string& fileName);
void LoadStreamFromFile(TMemoryStream& stream, const std::string& fileName);
std::string SaveStreamToFileAltName(const TMemoryStream& stream, const std::string& fileName);
bool DeleteFileIfExists(const std::string& fileName);
bool CopyFileRetry(const std::string& source, const std::string& target);

// The pause CopyFileRetry makes after its n-th failed try (1-based): 100 ms, 200 ms, ... 1000 ms.
DWORD CopyRetryPauseMs(int failedTry);

// Why a file operation of these helpers failed, for the user: the platform's text for the error code the
// exception carries, with the code ("... (32)"); the exception's own text when it carries none.
std::string FileErrorReason(const std::exception& error);
// A notice about a file that could not be used: what failed, then "Datei: " and the file name, then
// "Grund: " and FileErrorReason, one per line.
std::string FileErrorNotice(const std::string& what, const std::string& fileName, const std::exception& error);

// ELF hash of a fresh GUID's registry text without braces: 0 .. 268435455.
int NewUniqueNumber();
