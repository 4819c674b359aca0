// The history window ("Gesendet"): the current addressee's sent messages, newest first, in a rich-text
// view. Each click on the compose window's link opens a new one; it fills itself once it is visible and
// frees itself when closed.
#pragma once

#include <windows.h>

#include <string>

#include "widgets/UWinControl.h"

class THistorie : public widgets::TWinControl {
 public:
  // Creates a history window for folder (without trailing backslash) with its top-left corner at (x, y),
  // shows it and returns at once. The window owns itself from then on.
  static THistorie* Open(const std::string& folder, int x, int y);

  HWND RichEdit() const { return FR; }
  bool Loaded() const { return FLoaded; }

  // Fills R from FFolder; runs once after the window is shown.
  void LoadHistory();

  static constexpr UINT kLoadMessage = WM_USER + 1;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void HandleDestroyed() override { delete this; }

 private:
  THistorie() = default;
  ~THistorie() override;
  void FormCreate();
  void FormShow();

  static LRESULT CALLBACK RichEditKeys(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data);

  std::string FFolder;
  HWND FR = nullptr;
  HFONT FFontHandle = nullptr;
  bool FLoaded = false;
};
