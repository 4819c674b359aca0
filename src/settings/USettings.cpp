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

std::string ProviderEntryPrefix(const std::string& accountName) {
  std::string p = accountName;
  for (char& c : p)
    if (c == ' ') c = '-';
  return p;
}

std::string UserNameEntry(const std::string& accountName) { return ProviderEntryPrefix(accountName) + "@UserName"; }
std::string PasswordEntry(const std::string& accountName) { return ProviderEntryPrefix(accountName) + "@Password"; }
std::string AccountHttpNameEntry(const std::string& accountName) {
  return ProviderEntryPrefix(accountName) + "@AccountHttpName";
}

std::string TemplateToStored(const std::string& text) {
  // A lone CR or LF would end the line in the file, so every kind of line break becomes one code 8.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\x08';
    } else {
      out += c;
    }
  }
  return out;
}

std::string TemplateFromStored(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (const char c : stored) {
    if (c == '\x08')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

std::string SettingsFileName() {
  std::string base = ReadIPCValue("DBPATH");
  if (base.empty() || !DirectoryExists(base)) base = GetClientRoot();
  const std::string folder = AddTrailingBackslash(base) + "SMS Setup\\";
  ForceDirectories(folder);
  return folder + "sms.txt";
}

void LoadSettings(TStringList* lines) {
  TStringListEx file;
  LoadStringsFromFile(file, SettingsFileName());

  TSettingsValues v;
  v.AccountName = file.Values(kAccountNameEntry);
  v.UserName = file.Values(UserNameEntry(v.AccountName));
  v.Password = DecodePassword(file.Values(PasswordEntry(v.AccountName)), kPasswordKey);
  v.AccountHttpName = file.Values(AccountHttpNameEntry(v.AccountName));
  v.From = file.Values(kFromEntry);
  v.Template = TemplateFromStored(file.Values(kTemplateEntry));
  v.CountryCode = file.Values(kCountryCodeEntry);
  if (v.CountryCode.empty()) v.CountryCode = kDefaultCountryCode;
  v.HasAccount = !v.AccountName.empty();
  Settings = std::move(v);

  if (lines) lines->Strings = file.Strings;
}
