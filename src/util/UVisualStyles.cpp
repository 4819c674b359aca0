/*
 * Wraps code in the manifest's activation context. A function-local static builds one context on
 * first use. Each TVisualStylesScope activates that context when constructed and deactivates it
 * with its cookie when destroyed, so scopes on one thread must end in reverse order of creation.
 */
#include "util/UVisualStyles.h"

namespace {

// The activation context made from the manifest, once per process, released at its end.
class TVisualStylesContext {
 public:
  TVisualStylesContext() {
    HMODULE program = GetModuleHandleW(nullptr);
    // Without the manifest resource the handle stays null, and every scope does nothing.
    if (!FindResourceW(program, MAKEINTRESOURCEW(kVisualStylesManifestId), MAKEINTRESOURCEW(24)))  // RT_MANIFEST
      return;
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(program, path, MAX_PATH);
    // A path cut off at MAX_PATH is not used; the context is then left unmade.
    if (n == 0 || n >= MAX_PATH) return;
    ACTCTXW act{};
    act.cbSize = sizeof act;
    act.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    act.lpSource = path;
    act.hModule = program;
    act.lpResourceName = MAKEINTRESOURCEW(kVisualStylesManifestId);
    HANDLE h = CreateActCtxW(&act);
    if (h != INVALID_HANDLE_VALUE) FHandle = h;
  }
  ~TVisualStylesContext() {
    if (FHandle) ReleaseActCtx(FHandle);
  }
  TVisualStylesContext(const TVisualStylesContext&) = delete;
  TVisualStylesContext& operator=(const TVisualStylesContext&) = delete;
  HANDLE Handle() const { return FHandle; }

 private:
  HANDLE FHandle = nullptr;
};

HANDLE VisualStylesContext() {
  // The language makes the first call build the context once, and it is released at process exit.
  static TVisualStylesContext context;
  return context.Handle();
}

}  // namespace

TVisualStylesScope::TVisualStylesScope() {
  if (HANDLE h = VisualStylesContext()) FActive = ActivateActCtx(h, &FCookie) != FALSE;
}

TVisualStylesScope::~TVisualStylesScope() {
  if (FActive) DeactivateActCtx(0, FCookie);
}
