// The right-click menu of the program's text fields: cut, copy, paste, select all and a symbol picker.
// The template menu is the same class with its items replaced by its own before-popup action; once any
// of the six own items has been freed by someone else, the menu stops touching items altogether.
#pragma once

#include <string>

#include "widgets/UOxPopupMenu.h"

class TTextoxPopupMenu : public widgets::ToxPopupMenu {
 public:
  explicit TTextoxPopupMenu(HWND owner);
  ~TTextoxPopupMenu() override;

  virtual void ShowSymbolPicker();
  virtual void InsertText(const std::string& text);
  virtual void PreparePopup();
  virtual void ItemClicked(widgets::TOxMenuItem& item);
  virtual void SetItemsVisible(bool visible);
  virtual void SetBannerCaption(const std::string& text);
  virtual widgets::TOxMenuItem* AddItem(const std::string& caption, int tag, HBITMAP picture,
                                        std::function<void(widgets::TOxMenuItem&)> onClick);

  bool ItemsReplaced() const { return FItemsReplaced; }
  // The own items, null once freed.
  widgets::TOxMenuItem* CutItem() const { return FCut; }
  widgets::TOxMenuItem* CopyItem() const { return FCopy; }
  widgets::TOxMenuItem* PasteItem() const { return FPaste; }
  widgets::TOxMenuItem* SelectAllItem() const { return FSelectAll; }
  widgets::TOxMenuItem* SymbolItem() const { return FSymbol; }

 protected:
  void ItemDestroying(widgets::TOxMenuItem* item) override;

 private:
  widgets::TOxMenuItem* FCut = nullptr;
  widgets::TOxMenuItem* FCopy = nullptr;
  widgets::TOxMenuItem* FPaste = nullptr;
  widgets::TOxMenuItem* FSeparator = nullptr;
  widgets::TOxMenuItem* FSelectAll = nullptr;
  widgets::TOxMenuItem* FSymbol = nullptr;
  bool FItemsReplaced = false;
};

// Whether the context menu treats a field as read-only: edit controls by their read-only style; any
// other window has no such property and counts as read-only.
bool FieldIsReadOnly(HWND field);
