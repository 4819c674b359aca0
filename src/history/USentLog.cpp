#include "history/USentLog.h"

#include <algorithm>

#include "util/UDIFileFinder.h"
#include "util/UFileUtils.h"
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

void AppendRtfText(std::string& rtf, const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\\' || c == '{' || c == '}') {
      rtf += '\\';
      rtf += static_cast<char>(c);
    } else if (c >= 0x80 || c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      rtf += "\\'";
      rtf += hex[c >> 4];
      rtf += hex[c & 15];
    } else {
      rtf += static_cast<char>(c);
    }
  }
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

void WriteLogEntry(const std::string& fileName, const std::string& text, const std::string& number,
                   const std::string& account, const SYSTEMTIME& localTime) {
  const size_t slash = fileName.find_last_of('\\');
  if (slash != std::string::npos) ForceDirectories(fileName.substr(0, slash));
  std::string stored = text;
  ReplaceAll(stored, "\r\n", "\x08");
  TStringListEx list;
  list.SetValue("Text", stored);
  list.SetValue("Number", number);
  list.SetValue("Time", FormatLogTime(localTime));
  list.SetValue("Account", account);
  SaveStringsToFile(list, fileName);
}

std::vector<TLogEntry> LoadLogEntries(const std::string& folder) {
  std::vector<TLogEntry> entries;
  if (folder.empty()) return entries;
  TDIFileFinder finder;
  finder.SetSearchFolder(folder);
  while (finder.FindNext()) {
    TStringListEx list;
    LoadStringsFromFile(list, finder.FoundPath());
    TLogEntry e;
    e.Number = list.Values("Number");
    e.Time = list.Values("Time");
    e.Account = list.Values("Account");
    e.Text = list.Values("Text");
    ReplaceAll(e.Text, "\x08", "\r\n");
    const ULONGLONG t = LocalCreationTicks(finder.FindData());
    e.SortTime = t - t % (2 * kTicksPerSecond);  // the file system's 2-second date resolution
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TLogEntry& a, const TLogEntry& b) { return a.SortTime > b.SortTime; });
  return entries;
}

std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries) {
  // Text styles: 0 "Normal text" Arial plain; 1 "Heading" Arial bold blue.
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue255;}\\pard\\f0\\fs20 ";
  for (const auto& e : entries) {
    rtf += "\\plain\\f0\\fs20 SMS: \\b\\cf1 ";
    std::string heading = e.Number + " " + e.Time;
    if (!e.Account.empty()) heading += " [" + e.Account + "]";
    AppendRtfText(rtf, heading);
    rtf += "\\plain\\f0\\fs20\\par\\pard ";
    TStringList textLines;
    textLines.SetText(e.Text);
    if (textLines.Count() == 0) textLines.Add("");
    for (int i = 0; i < textLines.Count(); ++i) {
      const bool last = i + 1 == textLines.Count();
      // The entry's last paragraph carries the rule under it.
      if (last) rtf += "\\brdrb\\brdrs\\brdrw15\\brsp20 ";
      AppendRtfText(rtf, textLines[i]);
      rtf += "\\par\\pard ";
    }
  }
  rtf += "}";
  return rtf;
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
