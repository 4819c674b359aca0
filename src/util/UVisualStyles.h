#pragma once
// The program's process manifest does not ask for Common Controls 6: the compose window's three edit fields
// look the same without it, and under Wine its class redirection loads the common controls before the
// first paint. The windows that do use standard controls (the setup dialog's fields and list, the history's
// rich edit field, the system's message box) ask for them here, from the program's second manifest.
#include <windows.h>

// The resource number of that manifest (sms.rc). Not 2: the loader would apply 2 to the program's own
// imports.
constexpr WORD kVisualStylesManifestId = 3;

// Makes Common Controls 6 the controls that windows created on this thread get, for its lifetime. Windows
// keep the classes they were created with. Without that manifest (a test program) it does nothing.
class TVisualStylesScope {
 public:
  TVisualStylesScope();
  ~TVisualStylesScope();
  TVisualStylesScope(const TVisualStylesScope&) = delete;
  TVisualStylesScope& operator=(const TVisualStylesScope&) = delete;

 private:
  ULONG_PTR FCookie = 0;
  bool FActive = false;
};
