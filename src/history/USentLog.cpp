#include "history/USentLog.h"

#include <algorithm>

#include "util/UDIFileFinder.h"
#include "util/UFileUtils.h"
#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
constexpr ULONGLONG kTicksPerDay = 86400ULL * kTicksPerSecond;

ULONGLONG Ticks(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// A file's creation time as local time, in ticks.
ULONGLONG LocalCreationTicks(const WIN32_FIND_DATAA& fd) {
  FILETIME local;
  if (!FileTimeToLocalFileTime(&fd.ftCreationTime, &local)) return 0;
  return Ticks(local);
}

ULONGLONG LocalNowTicks() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return Ticks(ft);
}

}  // namespace

std::string LogFileNameFor(const std::string& dataFolder, int addressId) {
  const std::string base = dataFolder.empty() ? GetClientRoot() : dataFolder;
  return base + "SMS Gesendete Objekte\\" + std::to_string(addressId) + "\\" + std::to_string(NewUniqueNumber()) +
         ".txt";
}

std::string FormatLogTime(const SYSTEMTIME& t) {
  char sep[8] = ":";
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, sizeof sep) <= 1) strcpy(sep, ":");
  char buf[64];
  snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u%s%02u", t.wDay, t.wMonth, t.wYear, t.wHour, sep, t.wMinute);
  return buf;
}

namespace {

// Writes bytes as the whole new content of fileName with the fewest file system calls: the folder is made
// by one CreateDirectory (it fails at once when the folder is there) and the file by one CreateFile. A
// list of a thousand addressees files a thousand entries, each in a folder of its own, and under Wine
// every lookup of a name that is not there reads the whole parent folder. False when anything is out of
// the ordinary (a parent missing, a read-only or hidden file in the way, a failed write); the caller then
// takes the general path. folderCreated tells whether this call made the folder.
bool WriteNewEntryFast(const std::string& fileName, const std::string& bytes, bool& folderCreated) {
  folderCreated = false;
  const size_t slash = fileName.find_last_of('\\');
  if (slash == std::string::npos) return false;
  const std::string folder = fileName.substr(0, slash);
  if (CreateDirectoryA(folder.c_str(), nullptr)) {
    folderCreated = true;
  } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  HANDLE file = CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return CloseHandle(file) && ok;
}

}  // namespace

bool WriteLogEntry(const std::string& fileName, const std::u16string& text, const std::string& number,
                   const std::string& account, const SYSTEMTIME& localTime) {
  std::string ansi;
  const bool fits = Utf16ToCp1252(text, &ansi);
  TStringListEx list;
  list.SetValue("Text", ansi);  // every kind of line break becomes one code 8
  list.SetValue("Number", number);
  list.SetValue("Time", FormatLogTime(localTime));
  list.SetValue("Account", account);
  // The Windows-1252 entry has "?" where a character has no byte there; this one keeps them all.
  if (!fits) list.SetValue(kLogUtf8TextEntry, Utf8Encode(text));
  bool folderCreated = false;
  if (WriteNewEntryFast(fileName, list.Text(), folderCreated)) return folderCreated;
  SaveStringsToFile(list, fileName);  // makes the folder too, with its retries
  return folderCreated;
}

std::vector<TLogEntry> LoadLogEntries(const std::string& folder) {
  std::vector<TLogEntry> entries;
  if (folder.empty()) return entries;
  TDIFileFinder finder;
  finder.SetSearchFolder(folder);
  while (finder.FindNext()) {
    TStringListEx list;
    LoadStringsFromFile(list, finder.FoundPath());
    TLogEntry e = LogEntryFromLines(list);
    const ULONGLONG t = LocalCreationTicks(finder.FindData());
    e.SortTime = t - t % (2 * kTicksPerSecond);  // the file system's 2-second date resolution
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TLogEntry& a, const TLogEntry& b) { return a.SortTime > b.SortTime; });
  return entries;
}

void DeleteOldFiles(const std::string& folder) {
  if (folder.empty()) return;
  const ULONGLONG now = LocalNowTicks();
  TDIFileFinder finder;
  finder.SetSearchFolder(folder);
  while (finder.FindNext()) {
    try {
      const ULONGLONG created = LocalCreationTicks(finder.FindData());
      if (created != 0 && now > created && now - created > 5 * kTicksPerDay) DeleteFileA(finder.FoundPath().c_str());
    } catch (...) {
      // one file's trouble does not stop the clean-up of the others
    }
  }
}
