/*
 * Builds a fresh owner-drawn system menu from the visible items each time Popup runs. A hidden
 * tool window owns the menu and hands measure and draw requests back to the menu object. Popup
 * measures every shown item to total the menu's height and paints one banner bitmap of that
 * height, and Draw copies the slice beside each item from it. Command ids are positions in FShown
 * plus one, so the chosen item is found in that list after tracking ends. Subclassed fields open
 * the menu on WM_CONTEXTMENU and detach themselves when destroyed.
 */
#include "widgets/UOxPopupMenu.h"

#include <commctrl.h>

#include <algorithm>

#include "widgets/UFlatButton.h"

namespace widgets {

namespace {
constexpr int kPictureColumn = 24;
constexpr int kSeparatorHeight = 7;

// Sizes are given at 96 DPI and scaled to the screen's, like the windows the menus belong to.
int S(int px) { return MulDiv(px, ScreenDpi(), 96); }
constexpr COLORREF kGradientEnd = RGB(240, 251, 255);
constexpr COLORREF kBannerDark = RGB(128, 128, 128);
constexpr COLORREF kBannerLight = RGB(255, 255, 255);
}  // namespace

// The hidden window that owns the open system menu and measures and paints its items.
class ToxPopupMenu::TMenuWindow : public TWinControl {
 public:
  // Sizeless and parentless; it exists only to own the menu and so receive WM_MEASUREITEM and
  // WM_DRAWITEM.
  explicit TMenuWindow(ToxPopupMenu* menu) : FMenuObj(menu) {
    CreateHandle(WS_EX_TOOLWINDOW, RegisterWindowClass(L"SmsW.MenuOwner", 0), "", WS_POPUP, 0, 0, 0, 0, nullptr);
  }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_MEASUREITEM:
        FMenuObj->Measure(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
      case WM_DRAWITEM:
        FMenuObj->Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      case WM_MENUCHAR:
        // Typed characters never pick an item, in keeping with captions drawn without shortcut
        // prefixes.
        return MAKELRESULT(0, MNC_IGNORE);
      default:
        return TWinControl::WndProc(msg, wParam, lParam);
    }
  }

 private:
  ToxPopupMenu* FMenuObj;
};

TOxMenuItem::~TOxMenuItem() = default;

ToxPopupMenu::ToxPopupMenu(HWND owner) : FOwner(owner) {
  // The menu owns this default font; a font passed to SetFont is not owned.
  FDefaultFont.reset(CreateFontPx("Tahoma", S(11)));
}

ToxPopupMenu::~ToxPopupMenu() {
  // From here on Delete skips ItemDestroying.
  FDestroying = true;
  // Subclasses are removed first, so attached fields stop routing messages to this object.
  for (HWND f : FFields) RemoveWindowSubclass(f, &ToxPopupMenu::FieldProc, reinterpret_cast<UINT_PTR>(this));
  FItems.clear();
}

TOxMenuItem* ToxPopupMenu::Add(const std::string& caption, int tag, HBITMAP picture,
                               std::function<void(TOxMenuItem&)> onClick) {
  std::unique_ptr<TOxMenuItem> item(new TOxMenuItem(this));
  item->Caption = caption;
  item->Tag = tag;
  item->SetPicture(picture);
  item->OnClick = std::move(onClick);
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

int ToxPopupMenu::IndexOf(const TOxMenuItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void ToxPopupMenu::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  // The item leaves the list before ItemDestroying sees it, and is freed when this function
  // returns.
  std::unique_ptr<TOxMenuItem> item = std::move(FItems[static_cast<size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  if (!FDestroying) ItemDestroying(item.get());
}

// Deletes from the end, so each Delete erases the last element.
void ToxPopupMenu::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

void ToxPopupMenu::SetBanner(const std::string& caption) { FBanner = caption; }

void ToxPopupMenu::SetFont(HFONT font) { FFont = font; }

HFONT ToxPopupMenu::ItemFont() const { return FFont ? FFont : static_cast<HFONT>(FDefaultFont.get()); }

void ToxPopupMenu::AttachTo(HWND field) {
  // Null handles and fields already attached are ignored, so this menu never subclasses a field
  // twice.
  if (!field || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) return;
  // The menu pointer is both the subclass id and the reference data, so several menus can subclass
  // one field independently.
  if (SetWindowSubclass(field, &ToxPopupMenu::FieldProc, reinterpret_cast<UINT_PTR>(this),
                        reinterpret_cast<DWORD_PTR>(this)))
    FFields.push_back(field);
}

void ToxPopupMenu::Detach(HWND field) {
  auto it = std::find(FFields.begin(), FFields.end(), field);
  if (it == FFields.end()) return;
  RemoveWindowSubclass(field, &ToxPopupMenu::FieldProc, reinterpret_cast<UINT_PTR>(this));
  FFields.erase(it);
}

LRESULT CALLBACK ToxPopupMenu::FieldProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
  auto* self = reinterpret_cast<ToxPopupMenu*>(ref);
  try {
    if (msg == WM_CONTEXTMENU) {
      POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (lParam == -1) {  // from the keyboard: at the field's top-left corner
        pt = POINT{4, 4};
        ClientToScreen(wnd, &pt);
      }
      self->Popup(pt.x, pt.y, wnd);
      return 0;
    }
    // A destroyed field leaves FFields, so the destructor never touches a dead window; the message
    // still goes on to DefSubclassProc.
    if (msg == WM_NCDESTROY) self->Detach(wnd);
  } catch (...) {
    // The menu's failure must not take the field's message with it.
    return 0;
  }
  return DefSubclassProc(wnd, msg, wParam, lParam);
}

void ToxPopupMenu::Measure(MEASUREITEMSTRUCT& mis) {
  auto* item = reinterpret_cast<TOxMenuItem*>(mis.itemData);
  if (!item) return;
  if (item->IsSeparator()) {
    // Separators span the banner and picture column and are 7 px high before scaling.
    mis.itemWidth = static_cast<UINT>(S(kMenuBannerWidth + kPictureColumn));
    mis.itemHeight = static_cast<UINT>(S(kSeparatorHeight));
    return;
  }
  // Measures on the screen's DC, because Popup also calls this directly, outside any
  // WM_MEASUREITEM.
  win::ScopedGetDc dc(nullptr);
  win::ScopedSelect sf(dc.get(), ItemFont());
  const std::wstring text = ToWide(item->Caption);
  SIZE sz{};
  GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &sz);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  // Banner, picture column, a 6 px gap, the caption, then 16 px spare, e.g. at 96 DPI a 60 px
  // caption gives 22 + 24 + 6 + 60 + 16 = 128.
  mis.itemWidth = static_cast<UINT>(S(kMenuBannerWidth + kPictureColumn + 6) + sz.cx + S(16));
  // The font's height plus 8 px, but never under 20 px.
  mis.itemHeight = static_cast<UINT>(std::max<int>(S(20), tm.tmHeight + S(8)));
}

// Paints the whole banner once, as tall as the sum of the item heights Popup measured.
void ToxPopupMenu::PrepareBanner(int height) {
  FBannerHeight = height;
  win::ScopedGetDc screen(nullptr);
  FBannerBitmap.reset(CreateCompatibleBitmap(screen.get(), S(kMenuBannerWidth), std::max(1, height)));
  win::ScopedDc dc(CreateCompatibleDC(screen.get()));
  win::ScopedSelect sb(dc.get(), FBannerBitmap.get());
  RECT r{0, 0, S(kMenuBannerWidth), height};
  // Light at the top, dark at the bottom, where the upward caption starts.
  FillGradient(dc.get(), r, kBannerLight, kBannerDark, false);
  if (!FBannerFont) {
    LOGFONTW lf{};
    lf.lfHeight = -S(11);
    lf.lfWeight = FW_NORMAL;
    // An escapement of 900 tenths of a degree turns the text by 90 degrees, so it reads upward.
    lf.lfEscapement = lf.lfOrientation = 900;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"Tahoma");
    FBannerFont.reset(CreateFontIndirectW(&lf));
  }
  win::ScopedSelect sf(dc.get(), FBannerFont.get());
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), RGB(255, 255, 255));
  const std::wstring text = ToWide(FBanner);
  // Rotated text starts at its baseline near the bottom and runs up the strip.
  TextOutW(dc.get(), S(kMenuBannerWidth - 13) / 2, height - S(6), text.c_str(), static_cast<int>(text.size()));
}

void ToxPopupMenu::Draw(const DRAWITEMSTRUCT& dis) {
  auto* item = reinterpret_cast<TOxMenuItem*>(dis.itemData);
  if (!item || dis.CtlType != ODT_MENU) return;
  HDC dc = dis.hDC;
  const RECT& r = dis.rcItem;
  // The banner slice that lies beside this item.
  if (FBannerBitmap) {
    win::ScopedDc mem(CreateCompatibleDC(dc));
    win::ScopedSelect sb(mem.get(), FBannerBitmap.get());
    // The source row is the item's own top, so stacked items show consecutive slices of the one
    // banner.
    BitBlt(dc, r.left, r.top, S(kMenuBannerWidth), r.bottom - r.top, mem.get(), 0, r.top, SRCCOPY);
  }
  RECT body{r.left + S(kMenuBannerWidth), r.top, r.right, r.bottom};
  // Separators never show as selected.
  const bool selected = (dis.itemState & ODS_SELECTED) && !item->IsSeparator();
  const bool disabled = (dis.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
  if (selected)
    FillSolid(dc, body, GetSysColor(COLOR_HIGHLIGHT));
  else
    FillGradient(dc, body, FColor, kGradientEnd, true);
  if (item->IsSeparator()) {
    // A one-pixel line through the middle, starting after the picture column.
    RECT line{body.left + S(kPictureColumn), (r.top + r.bottom) / 2, body.right - S(2), (r.top + r.bottom) / 2 + 1};
    FillSolid(dc, line, GetSysColor(COLOR_BTNSHADOW));
    return;
  }
  if (HBITMAP pic = item->Picture()) {
    BITMAP bm{};
    GetObjectW(pic, sizeof bm, &bm);
    // Centres the picture in its column and in the item's height.
    DrawTransparentBitmap(dc, pic, body.left + (S(kPictureColumn) - bm.bmWidth) / 2,
                          r.top + (r.bottom - r.top - bm.bmHeight) / 2, disabled);
  }
  win::ScopedSelect sf(dc, ItemFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT)
                            : GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT tr{body.left + S(kPictureColumn + 6), r.top, body.right, r.bottom};
  const std::wstring text = ToWide(item->Caption);
  DrawTextW(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void ToxPopupMenu::Popup(int x, int y, HWND component) {
  FPopupComponent = component;
  // Runs before the menu is built, so items it adds, removes or hides are reflected in this
  // opening.
  if (OnPopup) OnPopup();
  if (!FWindow) FWindow = std::make_unique<TMenuWindow>(this);
  // Nothing opens if the owner window could not be created.
  if (!FWindow->Handle()) return;

  win::ScopedMenu menu(CreatePopupMenu());
  FShown.clear();
  int height = 0;
  for (auto& item : FItems) {
    if (!item->Visible) continue;
    FShown.push_back(item.get());
    UINT flags = MF_OWNERDRAW;
    // Separators are disabled but not grayed, so they cannot be chosen yet keep their normal look.
    if (!item->Enabled && !item->IsSeparator()) flags |= MF_GRAYED;
    if (item->IsSeparator()) flags |= MF_DISABLED;
    // The id is the item's 1-based position in FShown, which leaves 0 for "nothing chosen"; the
    // item pointer travels as owner-draw data.
    AppendMenuW(menu.get(), flags, FShown.size(), reinterpret_cast<LPCWSTR>(item.get()));
    MEASUREITEMSTRUCT mis{};
    mis.itemData = reinterpret_cast<ULONG_PTR>(item.get());
    Measure(mis);
    height += static_cast<int>(mis.itemHeight);
  }
  // A menu with no visible items is not opened.
  if (FShown.empty()) return;
  PrepareBanner(height);

  // A menu only tracks while its owner's thread has the foreground; a hidden helper window is fine
  // when one of this thread's windows is already in front.
  HWND fg = GetForegroundWindow();
  if (!fg || GetWindowThreadProcessId(fg, nullptr) != GetCurrentThreadId()) SetForegroundWindow(FWindow->Handle());
  FMenu = menu.get();
  const UINT cmd = static_cast<UINT>(TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON,
                                                      x, y, FWindow->Handle(), nullptr));
  FMenu = nullptr;
  // The null message after tracking is the usual companion of SetForegroundWindow, so the menu's
  // owner state settles once the menu closes.
  PostMessageW(FWindow->Handle(), WM_NULL, 0, 0);
  // The list is moved out before any click action runs, so a Popup nested in that action can
  // refill FShown.
  std::vector<TOxMenuItem*> shown = std::move(FShown);
  FShown.clear();
  // 0 means the menu was dismissed without a choice.
  if (cmd == 0 || cmd > shown.size()) return;
  TOxMenuItem* item = shown[cmd - 1];
  // The before-popup action cannot have freed it, but an earlier click action might have: look again.
  if (IndexOf(item) < 0 || !item->Enabled || item->IsSeparator() || !item->OnClick) return;
  item->OnClick(*item);
}

}  // namespace widgets
