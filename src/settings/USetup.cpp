#include "settings/USetup.h"

#include "dialogs/UFSBBox.h"
#include "providers/UHttpBase.h"
#include "request/UShellLaunch.h"
#include "settings/USettings.h"
#include "util/UFileUtils.h"
#include "util/UTextCoding.h"
#include "util/UVisualStyles.h"
#include "widgets/UAccessible.h"

using widgets::FromWide;
using widgets::ToWide;

namespace {

constexpr int kClientWidth = 349;
constexpr int kClientHeight = 590;
constexpr UINT_PTR kIdProvider = 201, kIdTemplate = 202, kIdUserName = 203, kIdPassword = 204,
                   kIdAccountName = 205, kIdFrom = 206, kIdCountryCode = 207;

using widgets::WindowText;
void SetWndText(HWND wnd, const std::string& text) { widgets::SetWindowTextAnsi(wnd, text); }

}  // namespace

TSetup::TSetup(HWND owner) {
  // The edit fields and the provider list are standard controls: with visual styles where the system has them.
  TVisualStylesScope visualStyles;
  FDpi = widgets::ScreenDpi();
  CreateForm(owner, "Einstellen", S(kClientWidth), S(kClientHeight), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
             WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
  KeyPreview = true;
  CreateControls();
  FormCreate();
}

TSetup::~TSetup() {
  FormDestroy();
  // The controls go with the window, before the font and brush they use.
  if (FHandle) DestroyWindow(FHandle);
}

void TSetup::CreateControls() {
  FFont.reset(widgets::CreateFontPx("Tahoma", S(12)));
  FEditBrush.reset(CreateSolidBrush(Color()));
  const HFONT font = static_cast<HFONT>(FFont.get());
  SetFont(font);
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  auto label = [&](widgets::THTMLabel& l, int x, int y, int w, int h, const std::string& html) {
    l.Create(FHandle, S(x), S(y), S(w), S(h), html);
    l.SetColor(Color());
    l.SetFont(font);
  };
  auto edit = [&](int x, int y, int w, int h, UINT_PTR id, DWORD extra) {
    HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, S(x), S(y),
                             S(w), S(h), FHandle, reinterpret_cast<HMENU>(id), inst, nullptr);
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return e;
  };

  // Created top to bottom: the order of creation is the Tab order.
  label(HTMLabel1, 20, 20, 60, 18, "Account:");
  // The list is reached with the mouse only; Tab goes past it.
  DCAC = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, S(83), S(16),
                         S(258), S(300), FHandle, reinterpret_cast<HMENU>(kIdProvider), inst, nullptr);
  SendMessageW(DCAC, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(DCAC, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), S(16));
  label(HLWeb, 18, 52, 323, 20, "");
  label(HTMLabel2, 16, 78, 200, 18, "Nachrichtentext:");
  TEMPLATE = edit(15, 98, 326, 149, kIdTemplate, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
  SendMessageW(TEMPLATE, EM_SETLIMITTEXT, 160, 0);
  label(HTMLabel5, 16, 255, 200, 18, "Benutzername:");
  DCUSERNAME = edit(13, 282, 325, 22, kIdUserName, ES_AUTOHSCROLL);
  label(HTMLabel3, 16, 319, 200, 18, "Paßwort: (<A href=\"Anzeigen\">Anzeigen</A>)");
  DCPASSWORD = edit(16, 347, 325, 22, kIdPassword, ES_AUTOHSCROLL | ES_PASSWORD);
  label(HTMLabel7, 15, 375, 200, 18, "Accountname:");
  DCACNAME = edit(15, 398, 325, 22, kIdAccountName, ES_AUTOHSCROLL);
  label(HTMLabel6, 15, 430, 200, 18, "Absender:");
  DDCFROM = edit(15, 453, 325, 22, kIdFrom, ES_AUTOHSCROLL);
  label(HTMLabel4, 16, 493, 320, 52,
        "Landesvorwahl, wenn nicht in der<br>Mobilfunknummer angegeben:<br>z.B. <B>49 </B>für Deutschland");
  DCCODE = edit(16, 553, 61, 22, kIdCountryCode, ES_AUTOHSCROLL);
  FlatButton1.Create(FHandle, S(217), S(546), S(116), S(33), "Übernehmen");
  FlatButton1.SetFont(font);
  FlatButton1.SetColor(Color());
  FlatButton1.SetPicture(widgets::LoadPicture("BTNOK"));
  FlatButton1.OnClick = [this] {
    try {
      FlatButton1Click();
    } catch (const std::exception& e) {
      // The dialog stays open with what was typed; the user may try again or cancel.
      ShowMessageBox(e.what());
    }
  };

  // Each field is named after its label for screen readers: the labels are drawn by the program, which the
  // system's own label lookup does not know.
  const std::pair<HWND, const wchar_t*> names[] = {
      {DCAC, L"Account"},          {TEMPLATE, L"Nachrichtentext"}, {DCUSERNAME, L"Benutzername"},
      {DCPASSWORD, L"Paßwort"},    {DCACNAME, L"Accountname"},     {DDCFROM, L"Absender"},
      {DCCODE, L"Landesvorwahl"}};
  widgets::InitCommonControls6();  // the naming subclasses the fields
  for (const auto& [field, name] : names) widgets::SetAccessibleName(field, name);

  HLWeb.OnLinkClick = [this](const std::string& href) { LinkClicked(href, false); };
  HTMLabel3.OnLinkClick = [this](const std::string& href) { LinkClicked(href, true); };
  ActiveControl = TEMPLATE;
}

void TSetup::FormCreate() {
  FSettingsLines = std::make_unique<TStringListEx>();
  const TProviderRegistry& registry = ProviderRegistry();
  for (int i = 0; i < registry.Count(); ++i) {
    const LRESULT at = SendMessageW(DCAC, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(registry.Names(i)).c_str()));
    if (at >= 0) SendMessageW(DCAC, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  SendMessageW(DCPASSWORD, EM_SETPASSWORDCHAR, '*', 0);
}

void TSetup::FormDestroy() { FSettingsLines.reset(); }

int TSetup::Execute() {
  FShowError = nullptr;
  const int result = ShowModal();
  if (FShowError) std::rethrow_exception(FShowError);
  return result;
}

void TSetup::FormShow() {
  try {
    LoadSettings(FSettingsLines.get());
    FFilling = true;
    SendMessageW(DCAC, CB_SETCURSEL, 0, 0);
    // The stored name must match exactly, letter case included.
    const TProviderRegistry& registry = ProviderRegistry();
    const int count = static_cast<int>(SendMessageW(DCAC, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      const auto entry = static_cast<int>(SendMessageW(DCAC, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
      if (registry.Names(entry) == Settings.AccountName) {
        SendMessageW(DCAC, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        break;
      }
    }
    widgets::SetWindowTextUnicode(TEMPLATE, DecodeUserText(Settings.Template));
    SetWndText(DCCODE, Settings.CountryCode);
    SetWndText(DDCFROM, Settings.From);
    FFilling = false;
    DCACIndexChange();
  } catch (...) {
    FFilling = false;
    FShowError = std::current_exception();
    Close(widgets::mrCancel);
  }
}

std::string TSetup::SelectedProvider() const {
  const LRESULT sel = SendMessageW(DCAC, CB_GETCURSEL, 0, 0);
  if (sel < 0) return std::string();
  const auto entry = static_cast<int>(SendMessageW(DCAC, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  const TProviderRegistry& registry = ProviderRegistry();
  return entry >= 0 && entry < registry.Count() ? registry.Names(entry) : std::string();
}

void TSetup::DCACIndexChange() {
  const std::string provider = SelectedProvider();
  if (provider.empty() || FFilling || !FSettingsLines) return;
  FFilling = true;
  try {
    const TAPIRegister* entry = ProviderRegistry().Find(provider);
    HLWeb.SetHTML(entry ? entry->HelpHTML : std::string());
    SetWndText(DCUSERNAME, FSettingsLines->Values(UserNameEntry(provider)));
    SetWndText(DCPASSWORD, DecodePassword(FSettingsLines->Values(PasswordEntry(provider)), kPasswordKey));
    SetWndText(DCACNAME, FSettingsLines->Values(AccountHttpNameEntry(provider)));
  } catch (...) {
    FFilling = false;
    throw;
  }
  FFilling = false;
}

void TSetup::DCUSERNAMEChange() {
  if (FFilling || !FSettingsLines) return;  // nothing to file into once the dialog is being destroyed
  const std::string provider = SelectedProvider();
  if (provider.empty()) return;
  FSettingsLines->SetValue(UserNameEntry(provider), WindowText(DCUSERNAME));
  FSettingsLines->SetValue(PasswordEntry(provider), EncodePassword(WindowText(DCPASSWORD), kPasswordKey));
  FSettingsLines->SetValue(AccountHttpNameEntry(provider), WindowText(DCACNAME));
}

void TSetup::HTMLabel3AnchorClick() {
  // Stays readable for the rest of the dialog's life.
  SendMessageW(DCPASSWORD, EM_SETPASSWORDCHAR, 0, 0);
  InvalidateRect(DCPASSWORD, nullptr, TRUE);
}

void TSetup::LinkClicked(const std::string& href, bool passwordLabel) {
  if (OpenAddressLink(href)) return;
  if (passwordLabel) HTMLabel3AnchorClick();
}

void TSetup::FlatButton1Click() {
  if (SendMessageW(DCAC, CB_GETCURSEL, 0, 0) < 0) SendMessageW(DCAC, CB_SETCURSEL, 0, 0);
  // The process-wide values change only through the reload after a successful save: a save that fails
  // leaves them as they were, so a later cancel cannot leave a half-applied account behind.
  const std::string accountName = SelectedProvider();
  // Stored as Windows-1252 when it fits, so older readers of the file see what they always saw.
  const std::string templ = EncodeUserText(widgets::WindowTextUnicode(TEMPLATE));
  const std::string countryCode = TrimControl(WindowText(DCCODE));
  const std::string from = WindowText(DDCFROM);

  FSettingsLines->SetValue(kAccountNameEntry, accountName);
  FSettingsLines->SetValue(kFromEntry, from);
  FSettingsLines->SetValue(kTemplateEntry, TemplateToStored(templ));
  FSettingsLines->SetValue(kCountryCodeEntry, countryCode);
  SaveStringsToFile(*FSettingsLines, SettingsFileName());

  LoadSettings();
  Close(widgets::mrOk);
}

bool TSetup::FormKeyDown(WORD key, unsigned) {
  if (key == VK_ESCAPE) {
    Close(widgets::mrCancel);
    return true;
  }
  return false;
}

LRESULT TSetup::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND: {
      const UINT id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == kIdProvider && code == CBN_SELCHANGE)
        DCACIndexChange();
      else if ((id == kIdUserName || id == kIdPassword || id == kIdAccountName) && code == EN_CHANGE)
        DCUSERNAMEChange();
      return 0;
    }
    case WM_CTLCOLOREDIT:
      // The message text sits on the dialog's own colour.
      if (reinterpret_cast<HWND>(lParam) == TEMPLATE) {
        SetBkColor(reinterpret_cast<HDC>(wParam), Color());
        return reinterpret_cast<LRESULT>(FEditBrush.get());
      }
      break;
    default:
      break;
  }
  return TForm::WndProc(msg, wParam, lParam);
}
