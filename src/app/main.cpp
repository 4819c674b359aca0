// Program entry: one instance per logon. The first start shows the compose window and runs the message
// loop until it closes; a later start hands its number to the open window and ends.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/UMainForm.h"
#include "app/UStartup.h"
#include "ipc/USuiteService.h"
#include "providers/UHttpBase.h"
#include "sending/USendEngine.h"
#include "settings/USettings.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"
#include "widgets/UForm.h"
#include "widgets/UWinControl.h"

namespace {

// How long ending waits for a log entry that is being written.
constexpr DWORD kEndFilingWaitMs = 2000;

// The command line as 8-bit arguments; index 0 is the program.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  for (const std::u16string& arg : SplitCommandLine(reinterpret_cast<const char16_t*>(GetCommandLineW())))
    args.push_back(WideToAnsi(arg));
  return args;
}

int RunMessageLoop(TSMSMainForm& form) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (form.PreviewKey(msg)) continue;
    if (form.Handle() && IsDialogMessageW(form.Handle(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> args = Arguments();
  SetLastError(0);  // only the call itself may leave an error code here
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kInstanceMutexName);
  if (!mutex || GetLastError() != 0) {
    SendHandOver(args.size() > 1 ? args[1] : std::string());
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  widgets::Application().Title = kApplicationTitle;
  SetIPCValueReader([](const std::string& command) { return ReadIPCValueSync(command); });
  try {
    TSMSMainForm form(args);
    if (form.CreateAndShow()) {
      widgets::Application().MainForm = form.Handle();
      RunMessageLoop(form);
    }
  } catch (const std::exception& e) {
    ShowApplicationError(e.what());
  }
  CloseHandle(mutex);
  if (SendEngineBusy()) {
    // An exchange given up on is still inside WinInet; the library's detach code could wait for it for
    // good. Nothing is left to save once no log entry is being written.
    HoldFilingForExit(kEndFilingWaitMs);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  return 0;
}
