// The setup dialog as a real window: each test opens it modally and works its controls from inside the
// modal loop (TForm::ShownHook), the way a user's typing and clicks arrive.
#include <gtest/gtest.h>

#include <functional>

#include <mutex>

#include "dialogs/UFSBBox.h"
#include "request/UShellLaunch.h"
#include "settings/USettings.h"
#include "settings/USetup.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"
#include "widgets/UWinControl.h"

using testing_support::Hex;
using testing_support::ReadFileBytes;
using testing_support::SaveWindowShot;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using widgets::TForm;

namespace {

std::string Text(HWND w) { return widgets::WindowText(w); }

// Replaces the field's whole text in one step rather than sending keystrokes, so the dialog sees
// only the final value.
void Type(HWND field, const std::string& text) { widgets::SetWindowTextAnsi(field, text); }

// Chooses a provider in the list as a click would: selection, then the list's change notification.
void Choose(TSetup& dlg, const std::string& provider) {
  const std::wstring w = widgets::ToWide(provider);
  // A start index of -1 searches the whole list for an item that matches the entire string,
  // ignoring case. The result is CB_ERR (-1) when no item matches, which the assertion below turns
  // into a failure named after the provider.
  const LRESULT i = SendMessageW(dlg.ProviderList(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(w.c_str()));
  ASSERT_GE(i, 0) << provider;
  // CB_SETCURSEL moves the selection without notifying the parent, so the CBN_SELCHANGE below has
  // to be sent by hand for the dialog to swap the provider's fields.
  SendMessageW(dlg.ProviderList(), CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  SendMessageW(dlg.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(dlg.ProviderList()), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(dlg.ProviderList()));
}

// The three per-provider fields, in the order Shown reads them and Enter writes them, so a whole
// set is compared or printed in one expression.
struct Credentials {
  std::string user, password, account;
  bool operator==(const Credentials&) const = default;
};
Credentials Shown(TSetup& dlg) {
  return {Text(dlg.UserNameField()), Text(dlg.PasswordField()), Text(dlg.AccountNameField())};
}
void Enter(TSetup& dlg, const Credentials& c) {
  Type(dlg.UserNameField(), c.user);
  Type(dlg.PasswordField(), c.password);
  Type(dlg.AccountNameField(), c.account);
}

// Lets gtest print a mismatched set as user/password/account.
std::ostream& operator<<(std::ostream& os, const Credentials& c) {
  return os << c.user << "/" << c.password << "/" << c.account;
}

class SetupDialog : public ::testing::Test {
 protected:
  // Points the common documents folder at root and answers DBPATH with data. The settings file
  // then lands in data's "SMS Setup" folder, and the process-wide values start empty in every
  // test.
  void SetUp() override {
    SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
    SetIPCValueReader([this](const std::string& command) { return command == "DBPATH" ? data.path() : std::string(); });
    Settings = TSettingsValues();
  }
  void TearDown() override {
    // Clears every hook and restores the default retry policy, because some tests shorten it and a
    // hook left behind would act in the next test.
    TForm::ShownHook() = nullptr;
    SetShellCallHook(nullptr);
    SetIPCValueReader(nullptr);
    SetSpecialFolderOverride(kCsidlCommonDocuments, "");
    FileRetryPolicy() = RetryPolicy();
  }
  std::string File() const { return data.path() + "SMS Setup\\sms.txt"; }
  void Write(const std::string& bytes) {
    ForceDirectories(data.path() + "SMS Setup\\");
    WriteFileBytes(File(), bytes);
  }
  // Opens the dialog and runs the steps from inside its modal loop; returns the modal result.
  int Run(const std::function<void(TSetup&)>& steps) {
    TSetup dlg;
    // Only this dialog runs the steps; other forms it opens meanwhile, such as an error notice,
    // pass through untouched.
    TForm::ShownHook() = [&](TForm& f) {
      if (&f == &dlg) steps(dlg);
    };
    const int result = dlg.Execute();
    // Cleared before dlg goes out of scope, so the hook no longer holds a reference to a destroyed
    // dialog.
    TForm::ShownHook() = nullptr;
    return result;
  }

  TempDir root, data;
};

// The stored digits of this provider's password, which the dialog must copy back into the saved
// file unchanged.
const std::string kCreatorPassword = EncodePassword("altes", kPasswordKey);

}  // namespace

TEST_F(SetupDialog, CredentialsOfTwoProvidersSurviveSwitchingAndAreSavedWithTheOtherLines) {
  // The file mixes entries the dialog does not show (Foo, the LOX24-API host line) with ones it
  // does; the saved file must keep them in place.
  Write("AccountName=SMS Creator API\r\nSMS-Creator-API@UserName=alt\r\nSMS-Creator-API@Password=" + kCreatorPassword +
        "\r\nFoo=Bar\r\nLOX24-API@Host=127.0.0.1:9\r\nTemplate=Hallo\x08Welt\r\n");
  const Credentials lox{"lox", "Geheim", "svc1"}, trade{"st", "Pa\xDFwort", "basic"};
  const int result = Run([&](TSetup& dlg) {
    EXPECT_EQ(dlg.SelectedProvider(), "SMS Creator API");
    // The account field is empty because the file has no AccountHttpName entry for this provider.
    EXPECT_EQ(Shown(dlg), (Credentials{"alt", "altes", ""}));
    // The 0x08 separator in the stored template comes back as CR LF in the field.
    EXPECT_EQ(Text(dlg.TemplateField()), "Hallo\r\nWelt");
    EXPECT_EQ(Text(dlg.CountryCodeField()), "49");
    EXPECT_NE(dlg.WebLabel().HTML().find("smscreator.de"), std::string::npos) << dlg.WebLabel().HTML();
    EXPECT_EQ(SendMessageW(dlg.PasswordField(), EM_GETPASSWORDCHAR, 0, 0), '*');

    Choose(dlg, "LOX24 API");
    EXPECT_EQ(Shown(dlg), Credentials{}) << "nothing stored for this provider yet";
    EXPECT_NE(dlg.WebLabel().HTML().find("lox24.eu"), std::string::npos);
    Enter(dlg, lox);
    Choose(dlg, "smstrade API");
    EXPECT_EQ(Shown(dlg), Credentials{});
    Enter(dlg, trade);
    // Switching back shows what was typed before the switch: the dialog keeps unsaved values for
    // each provider until Apply.
    Choose(dlg, "LOX24 API");
    EXPECT_EQ(Shown(dlg), lox);
    Choose(dlg, "smstrade API");
    EXPECT_EQ(Shown(dlg), trade);
    SaveWindowShot(dlg.Handle(), "setup");
    dlg.ApplyButton().Click();
  });
  EXPECT_EQ(result, widgets::mrOk);
  // Existing lines keep their order and values; AccountName is rewritten in place. New entries are
  // appended, keyed by the provider name with blanks turned into dashes, e.g. "smstrade API" gives
  // "smstrade-API". CountryCode is appended because the file had none.
  const std::string expected = "AccountName=smstrade API\r\nSMS-Creator-API@UserName=alt\r\nSMS-Creator-API@Password=" +
                               kCreatorPassword +
                               "\r\nFoo=Bar\r\nLOX24-API@Host=127.0.0.1:9\r\nTemplate=Hallo\x08Welt\r\n"
                               "LOX24-API@UserName=lox\r\nLOX24-API@Password=" +
                               EncodePassword("Geheim", kPasswordKey) +
                               "\r\nLOX24-API@AccountHttpName=svc1\r\nsmstrade-API@UserName=st\r\nsmstrade-API@Password=" +
                               EncodePassword("Pa\xDFwort", kPasswordKey) +
                               "\r\nsmstrade-API@AccountHttpName=basic\r\nCountryCode=49\r\n";
  const std::string file = ReadFileBytes(File());
  EXPECT_EQ(file, expected) << Hex(file);
  EXPECT_EQ(file.find("Geheim"), std::string::npos) << "passwords are stored scrambled";
  // The process-wide values follow the file: the provider chosen last, with its own credentials.
  EXPECT_EQ(Settings.AccountName, "smstrade API");
  EXPECT_EQ(Settings.UserName, "st");
  EXPECT_EQ(Settings.Password, "Pa\xDFwort");
  EXPECT_EQ(Settings.AccountHttpName, "basic");
  EXPECT_TRUE(Settings.HasAccount);
}

TEST_F(SetupDialog, EscapeOrTheCloseBoxChangeNeitherTheFileNorTheLoadedAccount) {
  const std::string original = "AccountName=SMS Creator API\r\nSMS-Creator-API@UserName=alt\r\nSMS-Creator-API@Password=" +
                               kCreatorPassword + "\r\nFrom=Praxis\r\nCountryCode=43\r\n";
  Write(original);
  LoadSettings();
  const TSettingsValues before = Settings;
  // Both closers post rather than send, so the message is handled by the modal loop after the
  // steps have returned.
  const std::pair<const char*, std::function<void(TSetup&)>> closers[] = {
      {"Escape", [](TSetup& dlg) { PostMessageW(dlg.TemplateField(), WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"close box", [](TSetup& dlg) { PostMessageW(dlg.Handle(), WM_CLOSE, 0, 0); }},
  };
  // The same file serves both rounds; because a cancel writes nothing, the second round starts
  // from the original again.
  for (const auto& [how, close] : closers) {
    const int result = Run([&](TSetup& dlg) {
      Type(dlg.UserNameField(), "neu");
      Choose(dlg, "LOX24 API");
      Enter(dlg, {"lox", "pw", "svc"});
      Type(dlg.TemplateField(), "anderer Text");
      Type(dlg.CountryCodeField(), "41");
      // Clearing the sender would drop its line on a save, so this also checks that nothing of
      // that kind happens on cancel.
      Type(dlg.FromField(), "");
      close(dlg);
    });
    EXPECT_EQ(result, widgets::mrCancel) << how;
    EXPECT_EQ(ReadFileBytes(File()), original) << how;
    EXPECT_EQ(Settings.AccountName, before.AccountName) << how << ": a cancelled choice keeps the loaded provider";
    EXPECT_EQ(Settings.UserName, before.UserName) << how;
    EXPECT_EQ(Settings.Password, before.Password) << how;
    EXPECT_EQ(Settings.From, "Praxis") << how;
    EXPECT_EQ(Settings.CountryCode, "43") << how;
  }
}

TEST_F(SetupDialog, CountryCodeIsTrimmedSenderKeepsBlanksAndAnEmptySenderRemovesItsLine) {
  Write("AccountName=LOX24 API\r\nFrom=Praxis\r\nTemplate=alt\r\n");
  ASSERT_EQ(Run([](TSetup& dlg) {
              // The blanks around the code are trimmed, while the sender below is stored with its
              // blanks as typed.
              Type(dlg.CountryCodeField(), "  43 ");
              Type(dlg.FromField(), " Dr. Muster ");
              Type(dlg.TemplateField(), "Zeile 1\r\nx=y");
              dlg.ApplyButton().Click();
            }),
            widgets::mrOk);
  // The existing lines are updated in place and CountryCode, absent before, is appended last.
  EXPECT_EQ(ReadFileBytes(File()),
            "AccountName=LOX24 API\r\nFrom= Dr. Muster \r\nTemplate=Zeile 1\x08x=y\r\nCountryCode=43\r\n");
  EXPECT_EQ(Settings.CountryCode, "43");
  EXPECT_EQ(Settings.From, " Dr. Muster ");
  EXPECT_EQ(Settings.Template, "Zeile 1\r\nx=y");

  ASSERT_EQ(Run([](TSetup& dlg) {
              EXPECT_EQ(Text(dlg.FromField()), " Dr. Muster ");
              Type(dlg.FromField(), "");
              // A code of only blanks trims to empty, so no CountryCode line is written and
              // reading falls back to 49.
              Type(dlg.CountryCodeField(), " ");
              dlg.ApplyButton().Click();
            }),
            widgets::mrOk);
  // An empty sender removes its line instead of leaving "From=" behind.
  EXPECT_EQ(ReadFileBytes(File()), "AccountName=LOX24 API\r\nTemplate=Zeile 1\x08x=y\r\n");
  EXPECT_EQ(Settings.From, "");
  EXPECT_EQ(Settings.CountryCode, "49") << "an empty code is not stored and reads as the default";
}

// A default text with characters outside Windows-1252 is stored as UTF-8 and shown whole again; one that
// fits stays Windows-1252, as older readers of the file expect.
TEST_F(SetupDialog, TemplateOutsideWindows1252IsStoredAsUtf8AndReadBack) {
  Write("AccountName=LOX24 API\r\nTemplate=alt\r\n");
  const std::u16string unicode = u"Łukasz 😀\r\nGrüße";
  ASSERT_EQ(Run([&](TSetup& dlg) {
              widgets::SetWindowTextUnicode(dlg.TemplateField(), unicode);
              dlg.ApplyButton().Click();
            }),
            widgets::mrOk);
  // Because one character does not fit Windows-1252, the whole template is written as UTF-8,
  // including the characters that would fit.
  EXPECT_EQ(ReadFileBytes(File()),
            "AccountName=LOX24 API\r\nTemplate=\xC5\x81ukasz \xF0\x9F\x98\x80\x08Gr\xC3\xBC\xC3\x9F" "e\r\n"
            "CountryCode=49\r\n");
  std::u16string shown;
  ASSERT_EQ(Run([&](TSetup& dlg) {
              shown = widgets::WindowTextUnicode(dlg.TemplateField());
              widgets::SetWindowTextUnicode(dlg.TemplateField(), u"Grüße");
              dlg.ApplyButton().Click();
            }),
            widgets::mrOk);
  EXPECT_TRUE(shown == unicode);
  // The text now fits Windows-1252 again, so it is written in that code page, one byte per
  // character.
  EXPECT_EQ(ReadFileBytes(File()), "AccountName=LOX24 API\r\nTemplate=Gr\xFC\xDF" "e\r\nCountryCode=49\r\n");
}

TEST_F(SetupDialog, WithoutAFileTheFirstProviderTabOrderShowingThePasswordAndTheWebLink) {
  // The shell hook's calls are collected under a lock and awaited with WaitFor below, so the test
  // does not assume the call arrives before Run returns.
  std::mutex lock;
  std::vector<TShellCall> calls;
  SetShellCallHook([&](const TShellCall& c) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(c);
  });
  const int result = Run([](TSetup& dlg) {
    // Without a file, the first item in the list is selected.
    EXPECT_EQ(SendMessageW(dlg.ProviderList(), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(dlg.SelectedProvider(), "12voip API");
    EXPECT_EQ(Shown(dlg), Credentials{});
    EXPECT_EQ(Text(dlg.TemplateField()), "");
    EXPECT_EQ(Text(dlg.FromField()), "");
    EXPECT_EQ(Text(dlg.CountryCodeField()), "49");
    char caption[32] = {};
    GetWindowTextA(dlg.Handle(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Einstellen");
    RECT rc;
    GetClientRect(dlg.Handle(), &rc);
    // The client size is designed at 96 dpi and scaled with MulDiv, e.g. at 192 dpi 349 x 590
    // becomes 698 x 1180.
    EXPECT_EQ(rc.right, MulDiv(349, widgets::ScreenDpi(), 96));
    EXPECT_EQ(rc.bottom, MulDiv(590, widgets::ScreenDpi(), 96));

    // Tab goes round the fields, the links (to show the password, to the provider's web page) and the
    // button; the provider list is left out.
    EXPECT_EQ(GetFocus(), dlg.TemplateField());
    const HWND order[] = {dlg.UserNameField(),        dlg.PasswordLabel().Handle(), dlg.PasswordField(),
                          dlg.AccountNameField(),     dlg.FromField(),              dlg.CountryCodeField(),
                          dlg.ApplyButton().Handle(), dlg.WebLabel().Handle(),      dlg.TemplateField()};
    // Starting at the template field, nine Tab steps must visit these controls in order and come
    // back to it, so the provider list never takes the focus.
    HWND at = dlg.TemplateField();
    for (HWND next : order) {
      at = GetNextDlgTabItem(dlg.Handle(), at, FALSE);
      EXPECT_EQ(at, next);
    }

    Type(dlg.PasswordField(), "Geheim");
    EXPECT_EQ(SendMessageW(dlg.PasswordField(), EM_GETPASSWORDCHAR, 0, 0), '*');
    // Calls the link handler directly with the link's text instead of clicking its position.
    dlg.PasswordLabel().OnLinkClick("Anzeigen");
    EXPECT_EQ(SendMessageW(dlg.PasswordField(), EM_GETPASSWORDCHAR, 0, 0), 0) << "shown in plain text";
    Choose(dlg, "LOX24 API");
    EXPECT_EQ(SendMessageW(dlg.PasswordField(), EM_GETPASSWORDCHAR, 0, 0), 0) << "for the rest of the dialog";
    // The provider's "Webseite" link (the label's first word) goes to the shell with "open".
    UpdateWindow(dlg.WebLabel().Handle());  // links are placed when the label is laid out for painting
    // The point (8, 8) falls on the label's first word, the provider's web link.
    SendMessageW(dlg.WebLabel().Handle(), WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    PostMessageW(dlg.CountryCodeField(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(result, widgets::mrCancel);
  // A cancelled dialog creates no settings file at all.
  EXPECT_FALSE(FileExists(File()));
  ASSERT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return !calls.empty();
  }));
  EXPECT_EQ(calls[0].Verb, "open");
  // The address is handed over in double quotes.
  EXPECT_EQ(calls[0].File, "\"https://www.lox24.eu/\"");
  SetShellCallHook(nullptr);
}

TEST_F(SetupDialog, AFailedSaveIsReportedAndTheDialogStaysOpenWithTheValuesUnchanged) {
  Write("AccountName=SMS Creator API\r\n");
  LoadSettings();
  // Two tries with a 1 ms pause make the failing save give up quickly.
  FileRetryPolicy().Tries = 2;
  FileRetryPolicy().PauseMs = 1;
  TSetup dlg;
  std::string reported;
  bool openAfterFailure = false;
  std::string accountAfterFailure;
  TForm::ShownHook() = [&](TForm& f) {
    if (&f != &dlg) {  // the error notice
      if (auto* box = dynamic_cast<TFSB_BOX*>(&f)) reported = box->MessageLabel().HTML();
      // Closing the notice with OK returns control to the steps, which are still running inside
      // the setup dialog's loop.
      f.Close(widgets::mrOk);
      return;
    }
    Choose(dlg, "LOX24 API");
    // The file cannot be written while a folder stands in its place.
    DeleteFileA(File().c_str());
    // A folder under the file's name makes every write attempt fail until it is removed below.
    CreateDirectoryA(File().c_str(), nullptr);
    dlg.ApplyButton().Click();
    // After a failed save the dialog is still visible and has no modal result.
    openAfterFailure = IsWindowVisible(dlg.Handle()) && dlg.ModalResult() == widgets::mrNone;
    accountAfterFailure = Settings.AccountName;
    RemoveDirectoryA(File().c_str());
    // With the folder gone the second Apply saves and closes the dialog with OK.
    dlg.ApplyButton().Click();
  };
  const int result = dlg.Execute();
  TForm::ShownHook() = nullptr;
  EXPECT_FALSE(reported.empty());
  EXPECT_TRUE(openAfterFailure);
  EXPECT_EQ(accountAfterFailure, "SMS Creator API") << "a failed save changes no loaded value";
  EXPECT_EQ(result, widgets::mrOk) << "the second try saves";
  // Only the provider chosen before the failure and the appended CountryCode reach the file.
  EXPECT_EQ(ReadFileBytes(File()), "AccountName=LOX24 API\r\nCountryCode=49\r\n");
}

TEST_F(SetupDialog, ASettingsFileThatCannotBeReadIsRaisedAfterTheOtherWindowsAreUsableAgain) {
  Write("AccountName=LOX24 API\r\n");
  // The dialog is given this window as its owner, and the modal loop disables the owner while it
  // runs.
  widgets::TForm other;  // stands in for the compose window, which the modal dialog disables meanwhile
  other.CreateForm(nullptr, "SMS", 200, 100, WS_POPUP | WS_CAPTION, 0);
  ShowWindow(other.Handle(), SW_SHOW);
  FileRetryPolicy().Tries = 2;
  FileRetryPolicy().PauseMs = 1;
  // Held open without sharing, the file exists but every read fails.
  HANDLE held = CreateFileA(File().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool raised = false;
  {
    TSetup dlg(other.Handle());
    try {
      // The failed load surfaces as an exception from Execute; by the time it reaches here the
      // owner must already be enabled again.
      dlg.Execute();
    } catch (const std::exception&) {
      raised = true;
    }
  }
  // Released only after the dialog has been destroyed, so every read the dialog attempted saw the
  // file locked.
  CloseHandle(held);
  EXPECT_TRUE(raised);
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));
}
