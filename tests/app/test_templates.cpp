// The template menu on a real button and message field: built from a real folder, opened as a real
// pop-up menu and chosen from with the keyboard.
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include <mutex>

#include "app/UTemplates.h"
#include "dialogs/UIPopup.h"
#include "request/UShellLaunch.h"
#include "settings/USettings.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"
#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"

using testing_support::SaveWindowShot;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;
using widgets::TOxMenuItem;

namespace {

std::string Text(HWND w) { return widgets::WindowText(w); }

// Runs once the next pop-up menu is open, from its modal loop.
std::function<void(HWND menuWindow)> gMenuAction;
bool gMenuSeen = false;
// Keys for the open menu, one a tick: the menu reads each before the next arrives.
std::vector<WORD> gMenuKeys;
void CALLBACK MenuTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // This process's open menu only: other test programs may have menus open on the same desktop.
  HWND menu = nullptr;
  while ((menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(menu, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(menu)) break;
  }
  if (!menu) return;
  if (gMenuSeen) {
    if (!gMenuKeys.empty()) {
      PostMessageW(menu, WM_KEYDOWN, gMenuKeys.front(), 0);
      gMenuKeys.erase(gMenuKeys.begin());
    }
    return;
  }
  gMenuSeen = true;
  if (gMenuAction) gMenuAction(menu);
}

class TemplateMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    SetIPCValueReader([this](const std::string& command) { return command == "DBPATH" ? dbPath : std::string(); });
    form.CreateForm(nullptr, "Vorlagen", 300, 200, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
    button.Create(form.Handle(), 10, 10, 64, 25, "&Vorlage");
    message = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 50, 250, 100, form.Handle(),
                              nullptr, nullptr, nullptr);
    SendMessageW(message, EM_SETLIMITTEXT, 160, 0);
    ShowWindow(form.Handle(), SW_SHOW);
    SetForegroundWindow(form.Handle());
    menu = std::make_unique<TTextoxPopupMenu>(form.Handle());
    menu->OnPopup = [this] { Build(); };
  }
  void TearDown() override {
    SetIPCValueReader(nullptr);
    SetShellCallHook(nullptr);
  }
  void Build() {
    BuildTemplateMenu(*menu, files, [this](TOxMenuItem& item) { TemplateChosen(item, files, message); });
  }
  std::vector<std::string> Captions() {
    std::vector<std::string> c;
    for (int i = 0; i < menu->Count(); ++i) c.push_back(menu->Items(i)->Caption);
    return c;
  }
  TOxMenuItem* Item(const std::string& caption) {
    for (int i = 0; i < menu->Count(); ++i)
      if (menu->Items(i)->Caption == caption) return menu->Items(i);
    return nullptr;
  }
  std::string Folder() const { return data.path() + "SMS Setup\\Templates\\"; }

  TempDir data;
  std::string dbPath = data.path();
  widgets::TForm form;
  widgets::TFlatButton button;
  HWND message = nullptr;
  std::unique_ptr<TTextoxPopupMenu> menu;
  std::vector<std::string> files;
};

}  // namespace

TEST_F(TemplateMenu, ListsFilesSortedWithoutExtensionThenSeparatorAndFolderEntry) {
  ForceDirectories(Folder() + "Archiv");
  WriteFileBytes(Folder() + "b.txt", "B");
  WriteFileBytes(Folder() + "A.txt", "A");
  WriteFileBytes(Folder() + "c.template", "C");
  WriteFileBytes(Folder() + "Gruss.kurz.txt", "Viele Gr\xFC\xDF" "e\r\nIhre Praxis\r\n");
  WriteFileBytes(Folder() + "Archiv\\alt.txt", "alt");
  Build();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"A", "b", "c", "Gruss.kurz", "-", "Vorlagen Verzechnis \xF6" "ffnen"}));
  ASSERT_EQ(files.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(menu->Items(i)->Tag, i);
  EXPECT_EQ(files[3], Folder() + "Gruss.kurz.txt");
  EXPECT_EQ(menu->Items(5)->Tag, kOpenTemplatesFolderTag);

  // Opened from the button: at its bottom-left corner; the fourth entry replaces the typed text.
  SetWindowTextW(message, L"schon getippt");
  RECT menuRect{};
  gMenuSeen = false;
  gMenuAction = [&](HWND m) {
    GetWindowRect(m, &menuRect);
    SaveWindowShot(m, "template_menu");
    gMenuKeys = {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN};
  };
  // The mouse away from where the menu opens, so it highlights nothing there.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &MenuTimer);
  ShowTemplateMenu(*menu, button.Handle());
  KillTimer(nullptr, timer);
  gMenuAction = nullptr;
  ASSERT_TRUE(gMenuSeen);
  RECT br;
  GetWindowRect(button.Handle(), &br);
  EXPECT_EQ(menuRect.left, br.left);
  EXPECT_EQ(menuRect.top, br.bottom);
  EXPECT_EQ(Text(message), "Viele Gr\xFC\xDF" "e\r\nIhre Praxis");
}

TEST_F(TemplateMenu, FollowsTheFolderAndKeepsTheTextWhenATemplateHasGone) {
  Build();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Vorlagen Verzechnis \xF6" "ffnen"})) << "an empty folder";
  EXPECT_TRUE(DirectoryExists(Folder())) << "the folder is made when the menu opens";

  WriteFileBytes(Folder() + "neu.txt", std::string(200, 'x'));
  WriteFileBytes(Folder() + "weg.txt", "weg");
  Build();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"neu", "weg", "-", "Vorlagen Verzechnis \xF6" "ffnen"}));

  SetWindowTextW(message, L"getippt");
  DeleteFileA((Folder() + "weg.txt").c_str());
  Item("weg")->OnClick(*Item("weg"));
  EXPECT_EQ(Text(message), "getippt") << "a template removed meanwhile changes nothing";
  Item("neu")->OnClick(*Item("neu"));
  EXPECT_EQ(Text(message), std::string(200, 'x')) << "a long template is not cut at the typing limit";
}

// A template held open without sharing beyond the retries: the error names the file and the reason, and
// the typed text stays.
TEST_F(TemplateMenu, LockedTemplateRaisesANoticeNamingTheFile) {
  Build();  // makes the folder
  WriteFileBytes(Folder() + "gesperrt.txt", "Vorlage");
  Build();
  const RetryPolicy saved = FileRetryPolicy();
  FileRetryPolicy() = RetryPolicy{3, 10};
  const std::string path = Folder() + "gesperrt.txt";
  HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  SetWindowTextW(message, L"getippt");
  std::string notice;
  try {
    Item("gesperrt")->OnClick(*Item("gesperrt"));
  } catch (const std::exception& e) {
    notice = e.what();
  }
  CloseHandle(lock);
  FileRetryPolicy() = saved;
  EXPECT_EQ(notice.rfind("Die Vorlage konnte nicht gelesen werden.\r\nDatei: " + path + "\r\nGrund: ", 0), 0u)
      << notice;
  EXPECT_NE(notice.find("(32)"), std::string::npos) << "the sharing violation's code: " << notice;
  EXPECT_EQ(Text(message), "getippt");
}

TEST_F(TemplateMenu, FolderEntryExploresTheFolderAndWithoutDataFolderNoMenuOpens) {
  std::mutex lock;
  std::vector<TShellCall> calls;
  SetShellCallHook([&](const TShellCall& c) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(c);
  });
  Build();
  RemoveDirectoryA(Folder().c_str());
  TOxMenuItem* open = Item("Vorlagen Verzechnis \xF6" "ffnen");
  ASSERT_NE(open, nullptr);
  open->OnClick(*open);
  EXPECT_TRUE(DirectoryExists(Folder()));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return calls.size() == 1;
  }));
  EXPECT_FALSE(calls[0].CreatesProcess);
  EXPECT_EQ(calls[0].Verb, "explore");
  EXPECT_EQ(calls[0].File, "\"" + data.path() + "SMS Setup\\Templates\"");

  dbPath.clear();
  gMenuSeen = false;
  gMenuAction = [](HWND m) { PostMessageW(m, WM_KEYDOWN, VK_ESCAPE, 0); };
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &MenuTimer);
  ShowTemplateMenu(*menu, button.Handle());  // an open menu would hold this call until the timer closed it
  KillTimer(nullptr, timer);
  gMenuAction = nullptr;
  EXPECT_EQ(menu->Count(), 0);
  EXPECT_FALSE(gMenuSeen) << "no data folder, no menu";
}

// Templates saved by any editor fill the field with the characters the user wrote.
TEST_F(TemplateMenu, TemplatesInAnyEncodingFillTheFieldCorrectly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"utf8", "Gr\xC3\xBC\xC3\x9F" "e \xC5\x81ukasz \xF0\x9F\x98\x80\r\nPraxis\r\n", u"Grüße Łukasz 😀\r\nPraxis"},
      {"utf8bom", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e\nPraxis", u"Grüße\r\nPraxis"},
      {"ansi", "Gr\xFC\xDF" "e \x80 \x84" "x\x93\r\n", u"Grüße € „x“"},
      // Notepad's "Unicode": UTF-16 little endian with its byte-order mark; and the big-endian form.
      {"utf16", "\xFF\xFEH\0a\0l\0l\0o\0 \0\xFC\0\r\0\n\0\x3D\xD8\x00\xDE"s, u"Hallo ü\r\n😀"},
      {"utf16be", "\xFE\xFF\0H\0i\x01\x41"s, u"HiŁ"},
      // A NUL byte does not cut the text short.
      {"null", "Vor\0 der Null und danach"s, u"Vor der Null und danach"},
  };
  ForceDirectories(Folder());
  for (const auto& c : cases) WriteFileBytes(Folder() + c.name + ".txt", c.bytes);
  Build();
  for (const auto& c : cases) {
    TOxMenuItem* item = Item(c.name);
    ASSERT_NE(item, nullptr) << c.name;
    item->OnClick(*item);
    EXPECT_TRUE(widgets::WindowTextUnicode(message) == c.text) << c.name << ": " << Text(message);
  }
}
