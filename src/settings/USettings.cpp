/*
 * Holds the process-wide settings, finds the settings file and loads it. The file's path depends
 * on the suite's DBPATH answer, which comes through a reader that can be replaced. Loading
 * replaces Settings as a whole with the values the file's lines give.
 */
#include "settings/USettings.h"

#include <utility>

#include "ipc/USuiteService.h"
#include "util/UFileUtils.h"

TSettingsValues Settings;

namespace {

TIPCValueReader& Reader() {
  static TIPCValueReader reader;
  return reader;
}

}  // namespace

void SetIPCValueReader(TIPCValueReader reader) { Reader() = std::move(reader); }

std::string ReadIPCValue(const std::string& command) {
  const TIPCValueReader& reader = Reader();
  return reader ? reader(command) : ReadIPCValueSync(command, false, std::string());
}

std::string SettingsFileName() { return SettingsFileNameFor(ReadIPCValue("DBPATH")); }

std::string SettingsFileNameFor(const std::string& dbPath) {
  std::string base = dbPath;
  // A DBPATH that is empty or names no existing folder falls back to the client root, so "" gives
  // the client root + "SMS Setup\sms.txt".
  if (base.empty() || !DirectoryExists(base)) base = GetClientRoot();
  const std::string folder = AddTrailingBackslash(base) + "SMS Setup\\";
  ForceDirectories(folder);
  return folder + "sms.txt";
}

void LoadSettings(TStringList* lines, std::string* fileName) {
  const std::string path = SettingsFileName();
  if (fileName) *fileName = path;
  LoadSettingsFile(path, lines);
}

void LoadSettingsFile(const std::string& path, TStringList* lines) {
  TStringListEx file;
  LoadStringsFromFile(file, path);
  Settings = SettingsFromLines(file);
  // Settings and the handed-out lines come from the same read of the file.
  if (lines) lines->Strings = file.Strings;
}
