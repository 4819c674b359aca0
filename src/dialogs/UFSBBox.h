// The program's own notice window, used instead of the system's message box: it takes simple HTML,
// stays on top and in the foreground until it is closed, appears in the middle of the monitor the user
// is working on, and closes on almost any key.
#pragma once

#include <functional>
#include <string>

#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"
#include "widgets/UHTMLabel.h"

// The notice as the label's HTML: line breaks become <br>, and of more than 21 lines only the first 21,
// a line of dots and the last line are kept.
std::string MessageTextToHTML(const std::string& text);

// Centres a form on the work area of the monitor the user is working on (the one holding most of the
// active window, else its monitor, else the primary monitor).
void PlaceOnWorkMonitor(HWND form);

class TFSB_BOX : public widgets::TForm {
 public:
  // A notice with "Schließen", or with `question` a yes/no question: "Ja" (Enter, the default) closes it
  // with mrOk, "Nein" (Escape, or the close box) with mrCancel. A question closes on no other key, so a
  // stray key press cannot answer it.
  explicit TFSB_BOX(bool question = false);
  ~TFSB_BOX() override;

  void SetMessage(const std::string& text);

  widgets::THTMLabel& MessageLabel() { return FLabel; }
  widgets::TFlatButton& CloseButton() { return FB_BREAK2; }
  widgets::TFlatButton& YesButton() { return FB_YES; }
  widgets::TFlatButton& NoButton() { return FB_NO; }

  // Runs when "Ja" is chosen, while the question is still on screen. A caller that ends the program on
  // "Ja" ends it here: hiding a window can take seconds under Wine without a window manager, and the
  // user has already said the program should go.
  std::function<void()> OnYes;

 protected:
  void FormShow() override;
  bool FormKeyDown(WORD key, unsigned shift) override;
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  static constexpr int kDesignClientHeight = 100;
  static constexpr int kBorderWidth = 2;
  void LayoutRow();
  void Yes();

  // The fonts outlive the controls that use them (members are destroyed in reverse order).
  win::ScopedGdiObject FFormFont;
  win::ScopedGdiObject FLabelFont;
  widgets::THTMLabel FLabel;
  widgets::TPanel Pmsg;
  widgets::TImage FPicture;
  widgets::TPanel FButtonPanel;
  widgets::TFlatButton FB_BREAK2;
  widgets::TFlatButton FB_YES;
  widgets::TFlatButton FB_NO;
  bool FQuestion = false;
};

// Shows the notice modally with the application title as caption; returns when it is closed.
void ShowMessageBox(const std::string& text);

// Asks the question in the box with "Ja" and "Nein"; true for "Ja". onYes, if given, runs on "Ja" before
// the box closes (see TFSB_BOX::OnYes).
bool AskMessageBox(const std::string& text, std::function<void()> onYes = nullptr);
