// Hosts the embedded local server module: creates it with an owner window and runs until a "terminate"
// request closes that window. With it, the request client's named-pipe route has a real server.
//
//   module_host [--name <pipe name>] [--ready <event name>]
// The pipe name defaults to the module's own "ZUZIRAVEV001"; tests give each host a name of its own.
// With --ready, the named event is set once the pipe is served.
#include <windows.h>

#include <cstdio>
#include <string>

#include "request/UHTTPIPCServer.h"

namespace {

class THostedModule : public TIPCDataModule {
 public:
  THostedModule(HWND owner, std::string name) : TIPCDataModule(owner), FName(std::move(name)) {}
  std::string GetServerName() const override { return FName.empty() ? TIPCDataModule::GetServerName() : FName; }

 private:
  std::string FName;
};

LRESULT CALLBACK OwnerProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    DestroyWindow(wnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, ready;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--name") name = argv[i + 1];
    else if (opt == "--ready") ready = argv[i + 1];
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = OwnerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "TModuleHostWindow";
  RegisterClassA(&wc);
  HWND owner = CreateWindowA(wc.lpszClassName, "Lokaler Server", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);
  if (!owner) return 1;
  int code = 0;
  try {
    THostedModule module(owner, name);
    module.Create();
    if (!ready.empty()) {
      if (HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str())) {
        SetEvent(e);
        CloseHandle(e);
      }
    }
    printf("serving \\\\.\\pipe\\%s\n", module.GetServerName().c_str());
    fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "module_host: %s\n", e.what());
    code = 1;
  }
  return code;
}
