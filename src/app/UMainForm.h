// The compose window: the program's main and only permanent window. It shows who the message goes to,
// the number and message fields, the template and setup buttons, the history link and the Send button.
// On creation it asks the suite service for the data folder, the open address and the suite window's
// position, loads the settings and fixes the file name under which the message will be logged.
//
// Sending: the typed number and text are normalised, the whole job (account, number, text, log file) is
// fixed, the window is covered by a greyed picture of itself with the busy cursor, and the send engine
// runs the job on FAccess's worker; its result comes back on this thread through SendResult. The engine
// decides everything about the message (attempts, deadline, outcome) and files an accepted one itself, so
// the window only presents: the cover, the success picture, the red strip, the close question. From the
// press until the window closes (or a failure is shown), and while an exchange the engine gave up on
// still runs, Send cannot be started again from any input, because a second press would send a second,
// paid message.
//
// A watchdog gives the window back with an error if no result comes within the send's bound. Closing
// during a send asks first; on "Ja" the exchange is cancelled and the program ends without waiting for a
// gateway that does not answer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/USmsCounterLabel.h"
#include "providers/UBase_API.h"
#include "util/ScopedWin.h"
#include "widgets/UDropTextTarget.h"
#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"
#include "widgets/UHTMLabel.h"
#include "widgets/UWinControl.h"

class TTextoxPopupMenu;

// The picture that covers the window while a send runs and after it succeeded.
class TOverlayImage : public widgets::TWinControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height);
  void SetPicture(HBITMAP picture);  // takes ownership
  HBITMAP Picture() const { return static_cast<HBITMAP>(FPicture.get()); }
  void BringToFront();
  void SendToBack();
  bool InFront() const { return FInFront; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  win::ScopedGdiObject FPicture;
  bool FInFront = false;
};

// A control's place in its parent: left, top, width and height, as the creating calls take them.
struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TSMSMainForm : public widgets::TWinControl {
 public:
  // args: the command line's arguments (index 1 is the number, 5 the suite's data folder).
  explicit TSMSMainForm(std::vector<std::string> args);
  ~TSMSMainForm() override;

  // Creates and shows the window (FormCreate, FormShow). False when the window could not be created.
  bool CreateAndShow();

  // Key preview for the message loop: true when the key was taken by the form.
  bool PreviewKey(const MSG& msg);

  // Handlers, as the window publishes them.
  void FormCreate();
  void FormShow();
  void RefreshAddress();
  void UpdateSendButton(const std::string& numberText);
  void EDNUMChange();
  void FSENDClick();
  void SendResult(TExecuteResult& result, int32_t tag);
  void HTMLabel2AnchorClick();
  void FlatSpeedButton1Click();
  void FlatButton1Click();
  // Recounts the message field's text into the counter line, as the configured provider sends it.
  void UpdateSmsCount();
  // The counter's link: replaces the GSM look-alikes in the message field, as one step Ctrl+Z undoes.
  void ReplaceLookAlikes();

  // Read by tests and the demo.
  const std::string& LogFileName() const { return FLogFileName; }
  int AdressID() const { return FAdressID; }
  const std::string& AdressSmart() const { return FAdressSmart; }
  bool Sending() const { return FSendState != TSendState::Idle; }
  HWND NumberField() const { return EDNUM; }
  HWND MessageField() const { return M; }
  HWND ErrorStrip() const { return FE; }
  HWND SmsCounter() const { return LCount.Handle(); }
  widgets::TFlatButton& SendButton() { return FSEND; }
  TOverlayImage& Overlay() { return DesignViewBitmap; }
  // The send component with its worker and result window, made at the first need (normally right after
  // the first paint).
  TAPIAccess& Access();

  // How long the success picture stays before the window closes (3000 ms; tests shorten it).
  static DWORD& SuccessDelayMs();
  // The bound of a whole send (kSendBoundMs; tests shorten it).
  static uint32_t& SendBoundMs();

  static constexpr UINT kCopyDataId = 5676;
  static constexpr UINT kAfterFirstPaintMessage = WM_APP + 17;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void CreateControls();
  void CreateHiddenControls();
  // Where each control goes, with or without the error strip. The controls are created in place, so that
  // the start-up moves none of them.
  struct TComposeLayout {
    TBounds DesignView, Panel1, Panel2, Label1, Number, Panel3, Template, Setup, Panel6, Message, Counter, Error,
        Panel4, Label2, Panel5, Send;
  };
  TComposeLayout ComputeLayout(bool errorShown) const;
  void Layout();
  void CreateFonts();
  SIZE FormSize() const;
  // Where the window goes: the suite window's position (OFFICEMETRICS), else centred on the screen.
  POINT WindowPlace(SIZE size) const;
  void AfterFirstPaint();
  void SettingsUnreadable(const std::string& fileName, const std::string& reason);
  void HandleCopyData(const COPYDATASTRUCT* data);
  void ShowError(const std::string& text);
  void ShowSuccessPicture(bool closing);
  void HandleSendResult(TExecuteResult& result);
  void UncoverAfterSend();
  void GiveUpSend();
  bool ConfirmCloseDuringSend();
  [[noreturn]] void EndDuringSend();
  void WaitForCancelledExchange();
  void TakeHandOver(const std::string& number);
  [[noreturn]] void EndProcessNow();
  void CoverWithPicture(int amount);
  std::string Argument(size_t index) const;
  int S(int px) const { return MulDiv(px, FDpi, 96); }

  std::vector<std::string> FArgs;
  int FDpi = 96;
  std::unique_ptr<TAPIAccess> FAccess;
  std::vector<std::string> FTemplateFiles;
  std::string FLogFileName;
  std::string FDbPath;  // the suite's data folder as the last refresh found it
  bool FAfterFirstPaint = false;
  int FAdressID = 0;
  std::string FAdressSmart;
  // Idle: Send may be pressed. Sending: a message is on its way. Succeeded: the success picture shows.
  enum class TSendState { Idle, Sending, Succeeded };
  TSendState FSendState = TSendState::Idle;
  int32_t FPendingTag = 0;  // the tag of the send on its way; its result carries it back
  int32_t FLastTag = 0;
  std::optional<std::string> FQueuedHandOver;  // handed over while the success picture showed
  bool FHandOverDuringSend = false;
  bool FAsking = false;  // the close question is open
  std::unique_ptr<TExecuteResult> FDeferredResult;  // arrived while the question was open; owns its job
  HWND FLastFocus = nullptr;
  bool FHiddenControlsMade = false;  // the overlay and the error strip (CreateHiddenControls)
  int FCounterHeight = 0;  // what the counter line needs for what it shows; 0 before the first count
  bool FOleInitialized = false;

  TOverlayImage DesignViewBitmap;
  widgets::TPanel Panel1, Panel2, Panel3, Panel4, Panel5, Panel6;
  widgets::THTMLabel HTMLabel1, HTMLabel2;
  HWND EDNUM = nullptr;
  HWND M = nullptr;
  HWND FE = nullptr;
  TSmsCounterLabel LCount;
  widgets::TFlatButton FlatButton1, FlatSpeedButton1, FSEND;
  widgets::TDropTextTarget DropTextTarget1;
  win::ScopedGdiObject FMenuFont;  // declared before FMenus, so it outlives the menus that use it
  std::vector<std::unique_ptr<TTextoxPopupMenu>> FMenus;

  win::ScopedGdiObject FFormFont, FNumberFont, FSendFont, FErrorFont, FMemoFont;
  win::ScopedGdiObject FWhiteBrush, FRedBrush;
};

// The application's default error report: a clear notice with the error's text.
void ShowApplicationError(const std::string& text);
