// The settings and log line readers over any file content, and the writers' promise: a value that is set
// and written stays one line of its file, so it reads back as written and cannot forge other entries.
#include <cstdint>
#include <string>

#include "history/USentLogText.h"
#include "settings/USettings.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The braces of the RTF document balance once escapes are skipped: no text can open or close a group.
bool RtfGroupsBalance(const std::string& rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Reading any content.
  TStringListEx file;
  file.SetText(text);
  (void)SettingsFromLines(file);
  const TLogEntry read = LogEntryFromLines(file);
  Check(RtfGroupsBalance(BuildHistoryRtf({read})));

  // Writing the content as one value of a log entry and of the settings.
  TStringListEx log;
  log.SetValue("Text", text);
  log.SetValue("Number", "491701234567");
  log.SetValue("Account", "LOX24 API");
  TStringListEx logBack;
  logBack.SetText(log.Text());
  Check(logBack.Count() == log.Count());
  const TLogEntry entry = LogEntryFromLines(logBack);
  Check(entry.Number == "491701234567" && entry.Account == "LOX24 API");
  Check(logBack.Values("Text") == LineBreaksToStored(text) || text.empty());

  TStringListEx settings;
  settings.SetValue(kFromEntry, text);
  settings.SetValue(kAccountNameEntry, "LOX24 API");
  settings.SetValue(PasswordEntry("LOX24 API"), EncodePassword("geh&eim", kPasswordKey));
  TStringListEx settingsBack;
  settingsBack.SetText(settings.Text());
  const TSettingsValues v = SettingsFromLines(settingsBack);
  Check(v.AccountName == "LOX24 API" && v.Password == "geh&eim" && v.CountryCode == "49");
  Check(v.From == LineBreaksToStored(text));
  return 0;
}
