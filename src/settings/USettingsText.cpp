// The settings file's text: entry names, the stored form of values and the values read from its lines.
// No Win32 here, so the reader can also be built natively and fuzzed.
#include "settings/USettings.h"

std::string ProviderEntryPrefix(const std::string& accountName) {
  std::string p = accountName;
  // Only blanks change, so two names that differ only by a blank against a "-" share one prefix
  // and so share their entries.
  for (char& c : p)
    if (c == ' ') c = '-';
  return p;
}

std::string UserNameEntry(const std::string& accountName) { return ProviderEntryPrefix(accountName) + "@UserName"; }
std::string PasswordEntry(const std::string& accountName) { return ProviderEntryPrefix(accountName) + "@Password"; }
std::string AccountHttpNameEntry(const std::string& accountName) {
  return ProviderEntryPrefix(accountName) + "@AccountHttpName";
}

std::string TemplateToStored(const std::string& text) { return LineBreaksToStored(text); }

std::string TemplateFromStored(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (const char c : stored) {
    // Each code-8 character becomes one CR LF: "a\x08b" gives "a\r\nb". A stored CR or LF stays as
    // it is.
    if (c == '\x08')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

void ReadProviderAccount(const TStringListEx& file, const std::string& accountName, TSettingsValues& values) {
  values.AccountName = accountName;
  values.UserName = file.Values(UserNameEntry(accountName));
  // A missing password entry decodes to "" without building a cipher.
  values.Password = DecodePassword(file.Values(PasswordEntry(accountName)), kPasswordKey);
  values.AccountHttpName = file.Values(AccountHttpNameEntry(accountName));
}

TSettingsValues SettingsFromLines(const TStringListEx& file) {
  TSettingsValues v;
  // An empty AccountName makes the lookups use "@UserName", "@Password" and "@AccountHttpName"
  // alone, and it leaves HasAccount false.
  ReadProviderAccount(file, file.Values(kAccountNameEntry), v);
  v.From = file.Values(kFromEntry);
  v.Template = TemplateFromStored(file.Values(kTemplateEntry));
  v.CountryCode = file.Values(kCountryCodeEntry);
  if (v.CountryCode.empty()) v.CountryCode = kDefaultCountryCode;
  v.HasAccount = !v.AccountName.empty();
  return v;
}
