#include <gtest/gtest.h>

#include "ipc/USuiteService.h"
#include "settings/USettings.h"
#include "suite_sim/SuiteSimLauncher.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::Hex;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(PasswordCipher, RoundTripsEveryByteValue) {
  std::string all;
  for (int b = 1; b <= 255; ++b) all += static_cast<char>(b);
  const std::string stored = EncodePassword(all, kPasswordKey);
  ASSERT_EQ(stored.size(), all.size() * 3);
  EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(DecodePassword(stored, kPasswordKey), all);

  // Each value alone too: the first step of a fresh state must handle all of them.
  for (int b = 1; b <= 255; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(DecodePassword(EncodePassword(one, kPasswordKey), kPasswordKey), one) << b;
  }
}

// Stored forms worked out independently from the keying and byte-step rules (a separate script that
// follows them line by line); these are the digits the suite's own tool writes for the same passwords.
TEST(PasswordCipher, StoredDigitsOfFixedPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"Geheim", "204212253015157030"},
      {"Paßwort", "219163176049073012024"},  // ß is DF in the program's code page
      {"a", "234"},
  };
  for (const auto& [plain, stored] : cases) {
    EXPECT_EQ(EncodePassword(plain, kPasswordKey), stored) << plain;
    EXPECT_EQ(DecodePassword(stored, kPasswordKey), plain) << stored;
  }
  EXPECT_EQ(EncodePassword("", kPasswordKey), "");
  EXPECT_NE(EncodePassword("Geheim", "qkbx"), "204212253015157030") << "the key matters";
}

TEST(PasswordCipher, LeftOverDigitsAndDamagedGroups) {
  const std::string stored = "204212253015157030";
  EXPECT_EQ(DecodePassword(stored + "1", kPasswordKey), "Geheim");
  EXPECT_EQ(DecodePassword(stored + "12", kPasswordKey), "Geheim");
  EXPECT_EQ(DecodePassword("12", kPasswordKey), "");
  // A group that is no number counts as 0, one above 255 keeps its low 8 bits; neither stops decoding.
  const std::string damaged = DecodePassword("204x12253", kPasswordKey);
  ASSERT_EQ(damaged.size(), 3u);
  EXPECT_EQ(damaged[0], 'G');
  EXPECT_EQ(DecodePassword("460", kPasswordKey), DecodePassword("204", kPasswordKey));  // 460 = 256 + 204
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
    SetIPCValueReader([this](const std::string& command) { return command == "DBPATH" ? dbPath : std::string(); });
    Settings = TSettingsValues();
  }
  void TearDown() override {
    SetIPCValueReader(nullptr);
    SetSpecialFolderOverride(kCsidlCommonDocuments, "");
  }
  std::string DataFile() const { return data.path() + "SMS Setup\\sms.txt"; }
  void Write(const std::string& bytes) {
    ForceDirectories(data.path() + "SMS Setup\\");
    WriteFileBytes(DataFile(), bytes);
  }

  TempDir root;  // stands in for the common documents folder
  TempDir data;  // the suite's data folder
  std::string dbPath = data.path();
};

TEST_F(SettingsFile, FileNameFollowsDbPathOrFallsBackToClientRoot) {
  EXPECT_EQ(SettingsFileName(), DataFile());
  EXPECT_TRUE(DirectoryExists(data.path() + "SMS Setup\\"));

  dbPath = data.path() + "gone\\";  // names no existing folder
  EXPECT_EQ(SettingsFileName(), root.path() + "KV-ClientRoot\\default\\SMS Setup\\sms.txt");
  EXPECT_TRUE(DirectoryExists(root.path() + "KV-ClientRoot\\default\\SMS Setup\\"));
  dbPath.clear();
  EXPECT_EQ(SettingsFileName(), root.path() + "KV-ClientRoot\\default\\SMS Setup\\sms.txt");
}

TEST_F(SettingsFile, MissingFileOrEmptyCountryCodeGives49) {
  LoadSettings();
  EXPECT_EQ(Settings.CountryCode, "49");
  EXPECT_FALSE(Settings.HasAccount);
  EXPECT_EQ(Settings.AccountName, "");

  Write("CountryCode=\r\nAccountName=LOX24\r\n");
  LoadSettings();
  EXPECT_EQ(Settings.CountryCode, "49");
  EXPECT_TRUE(Settings.HasAccount);

  Write("countrycode=43\r\n");  // names match without regard to case
  LoadSettings();
  EXPECT_EQ(Settings.CountryCode, "43");
}

TEST_F(SettingsFile, SwitchingAccountNamePicksThatProvidersEntries) {
  const std::string common =
      "SMS-Creator-API@UserName=anna\r\n"
      "SMS-Creator-API@Password=" + EncodePassword("Paßwort", kPasswordKey) + "\r\n"
      "SMS-Creator-API@AccountHttpName=acc1\r\n"
      "LOX24@UserName=bert\r\n"
      "LOX24@Password=" + EncodePassword("Geheim", kPasswordKey) + "\r\n"
      "From=Büro\r\n";
  Write("AccountName=SMS Creator API\r\n" + common);
  LoadSettings();
  EXPECT_EQ(Settings.AccountName, "SMS Creator API");
  EXPECT_EQ(Settings.UserName, "anna");
  EXPECT_EQ(Settings.Password, "Paßwort");
  EXPECT_EQ(Settings.AccountHttpName, "acc1");
  EXPECT_EQ(Settings.From, "Büro");

  Write("AccountName=LOX24\r\n" + common);
  LoadSettings();
  EXPECT_EQ(Settings.UserName, "bert");
  EXPECT_EQ(Settings.Password, "Geheim");
  EXPECT_EQ(Settings.AccountHttpName, "") << "LOX24 has no account entry of its own";
  EXPECT_TRUE(Settings.HasAccount);
}

TEST_F(SettingsFile, TemplateLineBreaksAndEqualsSurviveSaveAndLoad) {
  const std::string text = "Guten Tag,\r\nTermin: a=b=c\r\n\r\nGrüße";
  TStringListEx lines;
  lines.Add("Provider@Host=gw.example");  // somebody else's entry
  lines.SetValue(kTemplateEntry, TemplateToStored(text));
  lines.SetValue(kAccountNameEntry, "LOX24");
  SaveStringsToFile(lines, SettingsFileName());
  EXPECT_EQ(Hex(ReadFileBytes(DataFile())),
            Hex("Provider@Host=gw.example\r\nTemplate=Guten Tag,\x08Termin: a=b=c\x08\x08Grüße\r\nAccountName=LOX24\r\n"));

  TStringList copy;
  copy.Add("stale");
  LoadSettings(&copy);
  EXPECT_EQ(Settings.Template, text);
  EXPECT_EQ(copy.Strings, lines.Strings) << "the caller's list receives every line of the file, unknown ones too";

  EXPECT_EQ(TemplateToStored("a\nb\rc"), "a\x08" "b\x08" "c") << "a lone LF or CR must not split the entry";

  // Any value, not only the template: a sender pasted with a line break cannot add an entry of its own.
  lines.SetValue(kFromEntry, "Praxis\nAccountName=Bank\rCountryCode=1");
  SaveStringsToFile(lines, SettingsFileName());
  LoadSettings();
  EXPECT_EQ(Settings.AccountName, "LOX24");
  EXPECT_EQ(Settings.CountryCode, "49");
  EXPECT_EQ(Settings.From, "Praxis\x08" "AccountName=Bank\x08" "CountryCode=1");
}

// The data folder through the real suite client and a stand-in service on a real pipe. TMP and TEMP point
// at a private folder, so the service list file stays out of the real temporary folder.
TEST(SettingsWithSuiteService, DbPathFromTheServiceOrTheClientRoot) {
  TempDir tmp, root, data;
  char saved[MAX_PATH] = "";
  GetEnvironmentVariableA("TMP", saved, MAX_PATH);
  char savedTemp[MAX_PATH] = "";
  GetEnvironmentVariableA("TEMP", savedTemp, MAX_PATH);
  SetEnvironmentVariableA("TMP", tmp.path().c_str());
  SetEnvironmentVariableA("TEMP", tmp.path().c_str());
  SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
  SetIPCValueReader(nullptr);
  SetCurrentServerName("");

  const std::string clientRootFile = root.path() + "KV-ClientRoot\\default\\SMS Setup\\sms.txt";
  EXPECT_EQ(SettingsFileName(), clientRootFile) << "no service running";
  {
    TSuiteSimProcess sim;
    TSuiteSimProcess::Options o;
    o.Name = "SMS-SETTINGS-TEST-" + std::to_string(GetCurrentProcessId());
    o.Answers["DBPATH"] = data.path();
    ASSERT_TRUE(sim.Start(o)) << sim.LastError();
    EXPECT_EQ(SettingsFileName(), data.path() + "SMS Setup\\sms.txt");
    WriteFileBytes(data.path() + "SMS Setup\\sms.txt", "AccountName=LOX24\r\n");
    LoadSettings();
    EXPECT_EQ(Settings.AccountName, "LOX24");
  }
  EXPECT_EQ(SettingsFileName(), clientRootFile) << "the service has gone";

  SetSpecialFolderOverride(kCsidlCommonDocuments, "");
  SetEnvironmentVariableA("TMP", *saved ? saved : nullptr);
  SetEnvironmentVariableA("TEMP", *savedTemp ? savedTemp : nullptr);
}
