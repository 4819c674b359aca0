// The account data and general values of the tool, kept in "sms.txt" in the suite's data folder, and the
// process-wide values loaded from it. Credentials are stored per provider (the display name with blanks
// turned into "-", then "@UserName", "@Password", "@AccountHttpName"), so switching the provider keeps
// what was entered for the others. The file is shared with the suite's tools: its line format and the
// password cipher stay byte-compatible, and lines we do not know are kept when the file is rewritten.
#pragma once

#include <functional>
#include <string>

#include "settings/UPasswordCipher.h"
#include "util/Ustrutils.h"

// The values every part of the program reads after LoadSettings. User-interface thread only; provider
// jobs receive copies.
struct TSettingsValues {
  std::string AccountName;
  std::string UserName;
  std::string Password;  // plain
  std::string AccountHttpName;
  std::string From;
  // With CR LF line breaks, as stored: Windows-1252, or UTF-8 when the text does not fit that code page
  // (or the file was saved by an editor that writes UTF-8). DecodeUserText gives the text.
  std::string Template;
  std::string CountryCode;
  bool HasAccount = false;
};
extern TSettingsValues Settings;

// Entry names of the file.
inline constexpr const char* kAccountNameEntry = "AccountName";
inline constexpr const char* kFromEntry = "From";
inline constexpr const char* kTemplateEntry = "Template";
inline constexpr const char* kCountryCodeEntry = "CountryCode";
inline constexpr const char* kDefaultCountryCode = "49";

// "SMS Creator API" -> "SMS-Creator-API"; the prefix of that provider's entries.
std::string ProviderEntryPrefix(const std::string& accountName);
// "SMS-Creator-API@UserName" and friends.
std::string UserNameEntry(const std::string& accountName);
std::string PasswordEntry(const std::string& accountName);
std::string AccountHttpNameEntry(const std::string& accountName);

// A template value as stored (each line break one character of code 8) and back (CR LF).
std::string TemplateToStored(const std::string& text);
std::string TemplateFromStored(const std::string& stored);

// The values the file's lines give (the password unscrambled, the template with CR LF line breaks).
TSettingsValues SettingsFromLines(const TStringListEx& file);

// The suite service query the settings use ("DBPATH"): the suite client's ReadIPCValueSync without
// raising, unless another reader is installed (tests install their own; null restores the suite client).
using TIPCValueReader = std::function<std::string(const std::string& command)>;
void SetIPCValueReader(TIPCValueReader reader);
std::string ReadIPCValue(const std::string& command);

// Base folder (DBPATH when it names an existing folder, else the client root) + "SMS Setup\sms.txt".
// Creates the "SMS Setup" folder with its parents.
std::string SettingsFileName();
// The same for a DBPATH answer the caller already has (the compose window asks the suite once at start).
std::string SettingsFileNameFor(const std::string& dbPath);

// The account values of one provider from the file's lines: AccountName as given, then that provider's
// user name, plain password and account value. The other values are left as they are.
void ReadProviderAccount(const TStringListEx& file, const std::string& accountName, TSettingsValues& values);

// Reads the file (retrying while it is locked; the last failure is raised) and sets Settings. When lines
// is given, it receives all the file's lines. A missing file is not an error. When fileName is given, it
// receives the file's path before the file is read, so a caller can name the file a failure was about.
void LoadSettings(TStringList* lines = nullptr, std::string* fileName = nullptr);
// LoadSettings for a file whose path the caller already has.
void LoadSettingsFile(const std::string& path, TStringList* lines = nullptr);
