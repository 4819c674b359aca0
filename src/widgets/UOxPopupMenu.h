// An owner-drawn pop-up menu with a vertical caption banner along its left edge, a soft horizontal
// gradient behind the items and a picture column. Items are plain objects held by the menu; the system
// menu is built from the visible ones each time the menu opens, so handlers may add, remove or hide items
// in the before-popup action. Key shortcuts are never handled: captions are drawn literally, so an "&"
// in a file name shows as it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/UWinControl.h"

namespace widgets {

class ToxPopupMenu;

class TOxMenuItem {
 public:
  ~TOxMenuItem();
  TOxMenuItem(const TOxMenuItem&) = delete;
  TOxMenuItem& operator=(const TOxMenuItem&) = delete;

  std::string Caption;  // "-" makes a separator
  int Tag = 0;
  bool Enabled = true;
  bool Visible = true;
  std::function<void(TOxMenuItem& item)> OnClick;

  bool IsSeparator() const { return Caption == "-"; }
  HBITMAP Picture() const { return static_cast<HBITMAP>(FPicture.get()); }
  void SetPicture(HBITMAP picture) { FPicture.reset(picture); }  // takes ownership

 private:
  friend class ToxPopupMenu;
  explicit TOxMenuItem(ToxPopupMenu* menu) : FMenu(menu) {}
  ToxPopupMenu* FMenu;
  win::ScopedGdiObject FPicture;
};

class ToxPopupMenu {
 public:
  explicit ToxPopupMenu(HWND owner = nullptr);
  virtual ~ToxPopupMenu();
  ToxPopupMenu(const ToxPopupMenu&) = delete;
  ToxPopupMenu& operator=(const ToxPopupMenu&) = delete;

  // Appends an item; the picture (may be null) is owned by the item from then on.
  TOxMenuItem* Add(const std::string& caption, int tag, HBITMAP picture,
                   std::function<void(TOxMenuItem&)> onClick);
  int Count() const { return static_cast<int>(FItems.size()); }
  TOxMenuItem* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  int IndexOf(const TOxMenuItem* item) const;
  void Delete(int index);  // removes and frees the item
  void Clear();            // removes and frees every item

  // Runs before the menu opens, with PopupComponent set; the menu shows the visible items afterwards.
  std::function<void()> OnPopup;

  void SetBanner(const std::string& caption);
  const std::string& Banner() const { return FBanner; }
  // The item font (not owned; by default Tahoma with an 11-px character height) and the colour the
  // background gradient starts with.
  void SetFont(HFONT font);
  void SetColor(COLORREF color) { FColor = color; }

  // Right-click (or the context-menu key) on the field opens this menu for it.
  void AttachTo(HWND field);
  void Detach(HWND field);

  // Opens the menu at a screen point for a component and returns once it is closed and the chosen
  // item's action has run.
  void Popup(int x, int y, HWND component);
  HWND PopupComponent() const { return FPopupComponent; }
  // The system menu while it is open (null otherwise); for checks of what is shown.
  HMENU Handle() const { return FMenu; }
  HWND OwnerWindow() const { return FOwner; }

 protected:
  // An item is being freed (by Delete, Clear or the menu's end).
  virtual void ItemDestroying(TOxMenuItem* item) {}

 private:
  friend class TOxMenuItem;
  class TMenuWindow;
  static LRESULT CALLBACK FieldProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR ref);
  void Measure(MEASUREITEMSTRUCT& mis);
  void Draw(const DRAWITEMSTRUCT& dis);
  HFONT ItemFont() const;
  void PrepareBanner(int height);

  HWND FOwner;
  std::vector<std::unique_ptr<TOxMenuItem>> FItems;
  std::vector<TOxMenuItem*> FShown;  // command id - 1 -> item, while open
  std::vector<HWND> FFields;
  std::unique_ptr<TMenuWindow> FWindow;
  HMENU FMenu = nullptr;
  HWND FPopupComponent = nullptr;
  std::string FBanner;
  HFONT FFont = nullptr;
  win::ScopedGdiObject FDefaultFont;
  win::ScopedGdiObject FBannerFont;
  win::ScopedGdiObject FBannerBitmap;
  int FBannerHeight = 0;
  COLORREF FColor = RGB(255, 255, 255);
  bool FDestroying = false;
};

// Width of the banner strip in pixels.
inline constexpr int kMenuBannerWidth = 22;

}  // namespace widgets
