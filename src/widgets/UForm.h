// Top-level windows and panels of the widget layer. A form is a data object: create it, fill its
// controls, ShowModal, read the result. The modal loop runs here rather than in the system's dialog
// manager, so the form can see every key before its controls do (key preview) and decide what it means.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "widgets/UWinControl.h"

namespace widgets {

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

// What a form needs of the program: its title and main window.
struct TApplication {
  std::string Title = "SMS senden";
  HWND MainForm = nullptr;
};
TApplication& Application();

class TForm : public TWinControl {
 public:
  ~TForm() override;

  // Creates the window hidden, with the given client size, centred on the screen until moved.
  bool CreateForm(HWND owner, const std::string& caption, int clientWidth, int clientHeight, DWORD style,
                  DWORD exStyle);
  void SetClientSize(int width, int height);
  SIZE ClientSize() const;
  void SetColor(COLORREF color);
  COLORREF Color() const { return FColor; }

  // Shows the form, disables the thread's other windows and runs messages until Close is called or the
  // window goes away. Returns the modal result (mrCancel when the form was closed otherwise).
  int ShowModal();
  void Close(int modalResult);
  int ModalResult() const { return FModalResult; }
  bool InModalLoop() const { return FInModalLoop; }

  // The control that gets the focus when the form is shown.
  HWND ActiveControl = nullptr;
  bool KeyPreview = true;

  // Called once a form is on screen and its modal loop is about to run. Tests drive windows through it.
  static std::function<void(TForm&)>& ShownHook();

 protected:
  static const wchar_t* FormClass();
  // Before the window is shown (layout that depends on the content).
  virtual void FormShow() {}
  // Sees every key pressed in the form or its controls first; returning true swallows the key.
  virtual bool FormKeyDown(WORD key, unsigned shift) { return false; }
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  bool PreviewMessage(const MSG& msg);

  COLORREF FColor = GetSysColor(COLOR_BTNFACE);
  win::ScopedGdiObject FBrush;
  int FModalResult = mrNone;
  bool FInModalLoop = false;
};

// A plain coloured child window that holds controls. Notifications of standard controls inside it go on
// to its parent, so the form handles them as if the controls were its own.
class TPanel : public TWinControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height, COLORREF color, DWORD extraStyle = 0);
  void SetColor(COLORREF color);
  COLORREF Color() const { return FColor; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  COLORREF FColor = GetSysColor(COLOR_BTNFACE);
  win::ScopedGdiObject FBrush;
};

// Controls of this layer that react to Alt+letter.
bool DispatchMnemonic(HWND form, wchar_t ch);

}  // namespace widgets
