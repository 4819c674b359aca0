// The account setup dialog ("Einstellen"): the gateway provider, its user name, password and account
// name, the sender, the country code and the default message text.
//
// Credentials are kept per provider in the dialog's own copy of the settings file's lines
// (FSettingsLines): switching the provider files the edits under the provider they were typed for and
// shows what was entered for the new one. Nothing reaches the file or the process-wide values before
// "Übernehmen"; Escape or the close box leave both exactly as they were, including the chosen provider,
// so the next send never pairs one provider's name with another provider's credentials. Lines the dialog
// does not know (other tools' entries, "<Provider>@Host") are kept when the file is rewritten.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "util/Ustrutils.h"
#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"
#include "widgets/UHTMLabel.h"

class TSetup : public widgets::TForm {
 public:
  explicit TSetup(HWND owner = nullptr);
  ~TSetup() override;

  // Shows the dialog modally and returns its modal result (mrOk after "Übernehmen"). An error while the
  // dialog loads the settings is raised here, after the other windows have been enabled again.
  int Execute();

  // Handlers, as the dialog publishes them.
  void FormCreate();
  void FormDestroy();
  void DCACIndexChange();
  void DCUSERNAMEChange();
  void HTMLabel3AnchorClick();
  void FlatButton1Click();

  // The controls, for the window's users and tests.
  HWND ProviderList() const { return DCAC; }
  HWND TemplateField() const { return TEMPLATE; }
  HWND UserNameField() const { return DCUSERNAME; }
  HWND PasswordField() const { return DCPASSWORD; }
  HWND AccountNameField() const { return DCACNAME; }
  HWND FromField() const { return DDCFROM; }
  HWND CountryCodeField() const { return DCCODE; }
  widgets::THTMLabel& WebLabel() { return HLWeb; }
  widgets::THTMLabel& PasswordLabel() { return HTMLabel3; }
  widgets::TFlatButton& ApplyButton() { return FlatButton1; }
  const TStringListEx& SettingsLines() const { return *FSettingsLines; }

  // The display name of the selected list entry, or empty.
  std::string SelectedProvider() const;

 protected:
  void FormShow() override;
  bool FormKeyDown(WORD key, unsigned shift) override;
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void CreateControls();
  void LinkClicked(const std::string& href, bool passwordLabel);
  int S(int px) const { return MulDiv(px, FDpi, 96); }

  int FDpi = 96;
  std::unique_ptr<TStringListEx> FSettingsLines;
  bool FFilling = false;
  std::exception_ptr FShowError;

  // The fonts outlive the controls that use them (members are destroyed in reverse order).
  win::ScopedGdiObject FFont;
  win::ScopedGdiObject FEditBrush;
  widgets::THTMLabel HTMLabel1, HLWeb, HTMLabel2, HTMLabel5, HTMLabel3, HTMLabel7, HTMLabel6, HTMLabel4;
  HWND DCAC = nullptr;
  HWND TEMPLATE = nullptr;
  HWND DCUSERNAME = nullptr;
  HWND DCPASSWORD = nullptr;
  HWND DCACNAME = nullptr;
  HWND DDCFROM = nullptr;
  HWND DCCODE = nullptr;
  widgets::TFlatButton FlatButton1;
};
