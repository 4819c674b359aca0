// The compose window's template and setup buttons in the real program: SMS.exe under the X server, the
// suite service simulator serving the data folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <vector>

#include "../../tools/common/ProcessWindows.h"
#include "../../tools/suite_sim/SuiteSimLauncher.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::ReadFileBytes;
using testing_support::SaveWindowShot;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

namespace {

std::string AppPath() { return process_windows::BuildRoot(2) + "\\src\\app\\SMS.exe"; }
std::string Text(HWND w) { return process_windows::ControlText(w); }

std::string ClassOf(HWND w) {
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  return cls;
}

// The visible top-level window of the process with the given class (and caption, when given).
HWND TopWindow(DWORD pid, const std::string& cls, const std::string& caption = std::string()) {
  struct S {
    DWORD pid;
    std::string cls, caption;
    HWND found;
  } s{pid, cls, caption, nullptr};
  EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<S*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->pid && IsWindowVisible(w) && ClassOf(w) == s->cls &&
            (s->caption.empty() || Text(w) == s->caption)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<HWND> Children(HWND parent, const std::string& cls) {
  std::pair<std::string, std::vector<HWND>> s{cls, {}};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<std::pair<std::string, std::vector<HWND>>*>(l);
        if (ClassOf(w) == s->first) s->second.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.second;
}

HWND FlatButton(HWND form, const std::string& caption) {
  for (HWND b : Children(form, "SmsW.FlatButton"))
    if (Text(b) == caption) return b;
  return nullptr;
}

// What assistive tools read of a window: every visible control of the program's own window layer (HTML
// labels, flat buttons, the counter line) has a name, labels their visible text without mark-up, and every
// label with a link is a Tab stop.
void ExpectControlsSayWhatTheyAre(HWND form) {
  for (const char* cls : {"SmsW.HTMLabel", "SmsW.FlatButton", "TSmsCounterLabel"}) {
    for (HWND c : Children(form, cls)) {
      if (!IsWindowVisible(c)) continue;
      const std::string name = Text(c);
      EXPECT_FALSE(name.empty()) << cls << " without a name in " << Text(form);
      EXPECT_EQ(name.find('<'), std::string::npos) << "mark-up read aloud: " << name;
    }
  }
}

bool HasTabStop(HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP) != 0; }

// The name a screen reader reads for a window of the program, asked across the process boundary as the
// reader asks it.
std::wstring AccessibleName(HWND w) {
  static const bool com = SUCCEEDED(CoInitialize(nullptr));  // the answer comes as a marshalled COM object
  if (!com) return L"(no COM)";
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(w, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&acc))) || !acc)
    return L"(no object)";
  VARIANT self;
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const std::wstring result = SUCCEEDED(acc->get_accName(self, &name)) && name ? name : L"";
  SysFreeString(name);
  acc->Release();
  return result;
}

HWND Label(HWND form, const std::string& text) {
  for (HWND l : Children(form, "SmsW.HTMLabel"))
    if (Text(l) == text) return l;
  return nullptr;
}

void Click(HWND button) {
  PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

void MouseClickAt(int x, int y) {
  SetCursorPos(x, y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

// Control IDs of the compose window and the setup dialog.
constexpr int kMessageId = 102;
constexpr int kProviderId = 201, kTemplateId = 202, kUserNameId = 203, kPasswordId = 204;
constexpr int kSmstradeIndex = 6;  // "smstrade API" in the provider list

class ComposeButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    char old[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    oldTmp_ = old;
    SetEnvironmentVariableA("TMP", tmp.path().c_str());
    SetEnvironmentVariableA("TEMP", tmp.path().c_str());
  }
  void TearDown() override {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        if (wnd_) PostMessageA(wnd_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      }
      CloseHandle(process_);
    }
    suite.Stop();
    SetEnvironmentVariableA("TMP", oldTmp_.c_str());
    SetEnvironmentVariableA("TEMP", oldTmp_.c_str());
  }
  bool Launch(const std::string& args) {
    std::string cmd = "\"" + AppPath() + "\" " + args;
    STARTUPINFOA si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
  }
  HWND Start(const std::string& args) {
    if (!Launch(args)) return nullptr;
    WaitFor([this] { return (wnd_ = TopWindow(pid_, "TSMSMainForm")) != nullptr; }, 20000);
    return wnd_;
  }

  TempDir tmp, data;
  TSuiteSimProcess suite;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND wnd_ = nullptr;
  std::string oldTmp_;
};

}  // namespace

TEST_F(ComposeButtons, TemplateMenuFillsTheMessageAndSetupAppliesTheAccountAndTemplate) {
  const std::string folder = data.path() + "SMS Setup\\Templates\\";
  ForceDirectories(folder);
  WriteFileBytes(folder + "Gruss.txt", "Viele Gr\xFC\xDF" "e\r\n");
  TSuiteSimProcess::Options o;
  o.Name = "SMS-SETUPTEST-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  o.Answers["DBPATH"] = data.path();
  o.Answers["GETJSONADRESS"] = R"({"Order":[{"Adress":[{"AdressID":7,"AdressSmart":"Erika Mustermann"}]}]})";
  ASSERT_TRUE(suite.Start(o));

  HWND w = Start("\"0171 1234567\"");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(w) == "SMS Erika Mustermann"; }));
  HWND message = nullptr;
  for (HWND e : Children(w, "Edit"))
    if (GetDlgCtrlID(e) == kMessageId) message = e;
  HWND vorlage = FlatButton(w, "&Vorlage"), setup = FlatButton(w, "Einstellungen"), send = FlatButton(w, "&Senden");
  ASSERT_TRUE(vorlage && setup && send);
  EXPECT_FALSE(IsWindowEnabled(send)) << "no account yet";
  ExpectControlsSayWhatTheyAre(w);
  EXPECT_EQ(AccessibleName(message), L"Nachricht") << "the message field, which has no label, is named";
  EXPECT_EQ(AccessibleName(setup), L"Einstellungen");
  HWND history = Label(w, "Bereits gesendete SMS zeigen");
  ASSERT_NE(history, nullptr) << "the link reads as its words";
  EXPECT_TRUE(HasTabStop(history)) << "the keyboard reaches the history link";
  EXPECT_FALSE(HasTabStop(Label(w, "An:"))) << "a label without a link is no Tab stop";
  // The setup button, a picture only, has a tooltip that names it.
  EXPECT_TRUE(WaitFor([&] {
    HWND tip = nullptr;
    while ((tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) != nullptr) {
      if (GetWindow(tip, GW_OWNER) == w && SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0) > 0) return true;
    }
    return false;
  })) << "no tooltip for the setup button";

  // The template menu opens below the button; its first entry replaces the message text.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  Click(vorlage);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = TopWindow(pid_, "#32768")) != nullptr; }));
  RECT mr, br;
  GetWindowRect(menu, &mr);
  GetWindowRect(vorlage, &br);
  EXPECT_EQ(mr.left, br.left);
  EXPECT_EQ(mr.top, br.bottom);
  MouseClickAt(mr.left + 40, mr.top + 10);
  ASSERT_TRUE(WaitFor([&] { return Text(message) == "Viele Gr\xFC\xDF" "e"; })) << Text(message);

  // The setup dialog: choose a provider, enter credentials and a new default text, apply.
  Click(setup);
  HWND dlg = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dlg = TopWindow(pid_, "SmsW.Form", "Einstellen")) != nullptr; }));
  HWND list = GetDlgItem(dlg, kProviderId);
  {
    // Its fields and list come with visual styles: Common Controls 6 registers them under classes of its
    // own, unlike the plain system controls this test program (without a manifest) gets.
    HWND plainEdit = CreateWindowExA(0, "EDIT", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    HWND plainList = CreateWindowExA(0, "COMBOBOX", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(plainEdit && plainList);
    EXPECT_NE(GetClassWord(GetDlgItem(dlg, kUserNameId), GCW_ATOM), GetClassWord(plainEdit, GCW_ATOM));
    EXPECT_NE(GetClassWord(list, GCW_ATOM), GetClassWord(plainList, GCW_ATOM));
    DestroyWindow(plainEdit);
    DestroyWindow(plainList);
  }
  SendMessageA(list, CB_SETCURSEL, kSmstradeIndex, 0);
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(kProviderId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  SendMessageA(GetDlgItem(dlg, kUserNameId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("demo"));
  SendMessageA(GetDlgItem(dlg, kPasswordId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("geheim"));
  SendMessageA(GetDlgItem(dlg, kTemplateId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Neuer Text"));
  SaveWindowShot(dlg, "app_setup");
  ExpectControlsSayWhatTheyAre(dlg);
  EXPECT_EQ(AccessibleName(GetDlgItem(dlg, kPasswordId)), L"Pa\u00DFwort") << "a field is named after its label";
  HWND showPassword = Label(dlg, "Pa\xDFwort: (Anzeigen)");
  ASSERT_NE(showPassword, nullptr);
  EXPECT_TRUE(HasTabStop(showPassword));
  HWND web = Label(dlg, "Webseite Passwort ist Ihr Key, bei Account \"basic\"");
  ASSERT_NE(web, nullptr) << "the provider's web link reads as its words";
  EXPECT_TRUE(HasTabStop(web));
  Click(FlatButton(dlg, "\xDC" "bernehmen"));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(dlg); }));
  EXPECT_TRUE(WaitFor([&] { return Text(message) == "Neuer Text"; })) << Text(message);
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(send) != FALSE; })) << "an account now, and a number";
  const std::string file = ReadFileBytes(data.path() + "SMS Setup\\sms.txt");
  EXPECT_NE(file.find("AccountName=smstrade API\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("smstrade-API@UserName=demo\r\n"), std::string::npos) << file;

  // Cancelled, the dialog leaves the message text alone.
  SendMessageA(message, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("getippt"));
  Click(setup);
  ASSERT_TRUE(WaitFor([&] { return (dlg = TopWindow(pid_, "SmsW.Form", "Einstellen")) != nullptr; }));
  SendMessageA(GetDlgItem(dlg, kTemplateId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("verworfen"));
  PostMessageA(GetDlgItem(dlg, kTemplateId), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(dlg); }));
  EXPECT_TRUE(IsWindowEnabled(w)) << "the compose window is usable again";
  EXPECT_EQ(Text(message), "getippt");
  EXPECT_TRUE(IsWindowEnabled(send));
}

// The suite holds the settings file open without sharing for longer than the retries last: the user is
// told which file and why, then gets the window without an account, and the setup button still works.
TEST_F(ComposeButtons, LockedSettingsFileIsNamedAndTheWindowOpensWithoutAnAccount) {
  ForceDirectories(data.path() + "SMS Setup");
  const std::string file = data.path() + "SMS Setup\\sms.txt";
  WriteFileBytes(file, "AccountName=smstrade API\r\nsmstrade-API@UserName=demo\r\n");
  TSuiteSimProcess::Options o;
  o.Name = "SMS-SETUPTEST-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  o.Answers["DBPATH"] = data.path();
  ASSERT_TRUE(suite.Start(o));
  HANDLE lock = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(Launch("01711234567"));
  HWND box = nullptr;
  const bool boxShown = WaitFor([&] { return (box = TopWindow(pid_, "SmsW.Form", "SMS senden")) != nullptr; }, 60000);
  CloseHandle(lock);
  ASSERT_TRUE(boxShown) << "a notice after the retries, not a silent exit";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE);
  const std::vector<HWND> labels = Children(box, "SmsW.HTMLabel");
  ASSERT_FALSE(labels.empty());
  const std::string notice = Text(labels[0]);
  EXPECT_EQ(notice.rfind("Die Einstellungen konnten nicht gelesen werden.", 0), 0u) << notice;
  EXPECT_NE(notice.find("Datei: " + file), std::string::npos) << notice;
  EXPECT_NE(notice.find("(32)"), std::string::npos) << "the sharing violation: " << notice;
  SaveWindowShot(box, "settings_locked");
  Click(FlatButton(box, "Schlie\xDF" "en"));

  HWND w = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (w = TopWindow(pid_, "TSMSMainForm")) != nullptr; }));
  wnd_ = w;
  HWND setup = FlatButton(w, "Einstellungen"), send = FlatButton(w, "&Senden");
  ASSERT_TRUE(setup && send);
  EXPECT_FALSE(IsWindowEnabled(send)) << "a number, but no account could be read";
  // The file is free again: the setup dialog reads it, and after it the account counts.
  Click(setup);
  HWND dlg = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dlg = TopWindow(pid_, "SmsW.Form", "Einstellen")) != nullptr; }));
  PostMessageA(GetDlgItem(dlg, kTemplateId), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(dlg); }));
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(send) != FALSE; }));
}
