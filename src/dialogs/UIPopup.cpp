/*
 * The right-click menu for text fields. The constructor adds six items, routes every clickable one
 * through ItemClicked and hooks PreparePopup to run before each popup. PreparePopup enables items
 * for the field under the menu, using FieldIsReadOnly and the field's selection. A click sends the
 * matching edit message to that field; the symbol item opens TSymbolDlg, whose choice comes back
 * through InsertText. When another owner frees one of the six items, ItemDestroying clears its
 * pointer and sets FItemsReplaced. From then on PreparePopup, ItemClicked and SetItemsVisible no
 * longer touch the items.
 */
#include "dialogs/UIPopup.h"

#include <cwctype>

#include "dialogs/USymbolDlg.h"
#include "widgets/UFlatButton.h"

using namespace widgets;

TTextoxPopupMenu::TTextoxPopupMenu(HWND owner) : ToxPopupMenu(owner) {
  SetBanner("Text bearbeiten");
  auto click = [this](TOxMenuItem& item) { ItemClicked(item); };
  FCut = Add("Ausschneiden", 0, LoadPicture("UICUTTEXT0"), click);
  FCopy = Add("Kopieren", 0, LoadPicture("UICOPYTEXT0"), click);
  FPaste = Add("Einfügen", 0, LoadPicture("UIPASTETEXT0"), click);
  // The separator has no picture and no click handler, so it never reaches ItemClicked.
  FSeparator = Add("-", 0, nullptr, nullptr);
  FSelectAll = Add("Alles markieren", 0, nullptr, click);
  FSymbol = Add("Symbol einfügen", 0, nullptr, click);
  OnPopup = [this] { PreparePopup(); };
}

TTextoxPopupMenu::~TTextoxPopupMenu() = default;

void TTextoxPopupMenu::ItemDestroying(TOxMenuItem* item) {
  // Addresses of the member pointers, so a matching member can be set to null in place.
  TOxMenuItem** own[] = {&FCut, &FCopy, &FPaste, &FSeparator, &FSelectAll, &FSymbol};
  for (TOxMenuItem** p : own) {
    if (*p == item) {
      *p = nullptr;
      // Nothing in this class clears the flag again, so one freed item stops all later enabling,
      // clicks and visibility changes.
      FItemsReplaced = true;
    }
  }
}

// The class name is lowercased, so "Edit" and any class starting with "RichEdit" both count as
// edit controls. A control that answers WM_GETDLGCODE with DLGC_HASSETSEL counts as one too.
bool FieldIsReadOnly(HWND field) {
  wchar_t cls[64] = L"";
  GetClassNameW(field, cls, 64);
  std::wstring name(cls);
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  const bool isEdit = name == L"edit" || name.rfind(L"richedit", 0) == 0 ||
                      (SendMessageW(field, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0;
  // A non-edit window is treated as read-only, which disables Cut, Paste and Symbol for it.
  if (!isEdit) return true;
  return (GetWindowLongW(field, GWL_STYLE) & ES_READONLY) != 0;
}

void TTextoxPopupMenu::PreparePopup() {
  HWND field = PopupComponent();
  if (!field || !IsWindow(field)) return;
  if (!FItemsReplaced) {
    const bool readOnly = FieldIsReadOnly(field);
    DWORD start = 0, end = 0;
    SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // With only a caret at position 5, EM_GETSEL gives 5 and 5. There is then no selection, so Cut
    // and Copy stay disabled.
    const bool selection = end > start;
    FSymbol->Enabled = !readOnly;
    FPaste->Enabled = !readOnly;
    FCut->Enabled = !readOnly && selection;
    FCopy->Enabled = selection;
    FSelectAll->Enabled = true;
  }
  if (GetFocus() != field) SetFocus(field);  // a field that cannot take the focus simply keeps it elsewhere
}

void TTextoxPopupMenu::ItemClicked(TOxMenuItem& item) {
  HWND field = PopupComponent();
  // The field is checked again because it may have been destroyed while the menu was open.
  if (FItemsReplaced || !field || !IsWindow(field)) return;
  if (&item == FCut)
    SendMessageW(field, WM_CUT, 0, 0);
  else if (&item == FCopy)
    SendMessageW(field, WM_COPY, 0, 0);
  else if (&item == FPaste)
    SendMessageW(field, WM_PASTE, 0, 0);
  else if (&item == FSelectAll)
    SendMessageW(field, EM_SETSEL, 0, -1);
  else if (&item == FSymbol)
    ShowSymbolPicker();
}

void TTextoxPopupMenu::ShowSymbolPicker() {
  TSymbolDlg dlg;
  dlg.OnSymbol = [this](const std::string& text) { InsertText(text); };
  dlg.ShowModal();
}

void TTextoxPopupMenu::InsertText(const std::string& text) {
  // Replaces the selection, or goes in at the caret, as one step the field can undo. The clipboard is
  // left alone: the user's copied text must survive choosing a symbol.
  HWND field = PopupComponent();
  if (!field || !IsWindow(field)) return;
  const std::wstring w = ToWide(text);
  SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(w.c_str()));
}

void TTextoxPopupMenu::SetItemsVisible(bool visible) {
  if (FItemsReplaced) return;
  // The guard matters because freed items are null here.
  for (TOxMenuItem* item : {FCut, FCopy, FPaste, FSeparator, FSelectAll, FSymbol}) item->Visible = visible;
}

void TTextoxPopupMenu::SetBannerCaption(const std::string& text) { SetBanner(text); }

TOxMenuItem* TTextoxPopupMenu::AddItem(const std::string& caption, int tag, HBITMAP picture,
                                       std::function<void(TOxMenuItem&)> onClick) {
  return Add(caption, tag, picture, std::move(onClick));
}
