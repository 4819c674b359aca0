// The animated cursors live in the program's resources, but a cursor is loaded from a resource only as a
// static one. LoadCursorFromFileA plays every frame, so each resource is written to a temporary .ani file,
// loaded from there and the file deleted again. A cursor that cannot be written or loaded stays
// unregistered; the screen cursor number is still switched, and an unregistered number shows the default.
#include "dialogs/UBusyCursor.h"

#include <map>
#include <string>

#include "util/UFileUtils.h"

namespace {

struct CursorResource {
  const char* Name;
  int16_t Number;
};

constexpr CursorResource kCursors[] = {
    {"crCursor_ajax01", -4997},
    {"crCursor_ajax02", -4996},
    {"crCursor_ajax03", -4995},
    {"crCursor_ajax04", -4994},
};

constexpr WORD kRtAniCursor = 21;

bool gRegistered = false;
int16_t gScreenCursor = crDefault;
std::map<int16_t, HCURSOR>& CursorTable() {
  static std::map<int16_t, HCURSOR> table;
  return table;
}

bool ReadResource(const char* name, TMemoryStream& bytes) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC info = FindResourceA(module, name, MAKEINTRESOURCEA(kRtAniCursor));
  if (!info) return false;
  HGLOBAL data = LoadResource(module, info);  // resource memory belongs to the module; nothing to free
  const void* p = data ? LockResource(data) : nullptr;
  const DWORD size = SizeofResource(module, info);
  if (!p || size == 0) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  bytes.assign(b, b + size);
  return true;
}

void RegisterOne(const CursorResource& res) {
  std::string intended;
  std::string written;
  try {
    TMemoryStream bytes;
    if (!ReadResource(res.Name, bytes)) return;
    intended = GetTempFolder("XCURSOR") + std::to_string(NewUniqueNumber()) + ".ani";
    written = SaveStreamToFileAltName(bytes, intended);
    HCURSOR cursor = LoadCursorFromFileA(written.c_str());
    if (cursor) RegisterScreenCursor(res.Number, cursor);
  } catch (...) {
    // This cursor stays unregistered; the others are still tried.
  }
  if (!written.empty()) DeleteFileA(written.c_str());
  if (!intended.empty() && intended != written) DeleteFileA(intended.c_str());
}

void RegisterCursors() {
  if (gRegistered) return;
  gRegistered = true;
  for (const CursorResource& res : kCursors) RegisterOne(res);
}

HCURSOR CurrentHandle() {
  if (gScreenCursor == crDefault) return nullptr;
  return ScreenCursorHandle(gScreenCursor);
}

}  // namespace

void RegisterScreenCursor(int16_t number, HCURSOR cursor) {
  auto& table = CursorTable();
  auto it = table.find(number);
  if (it != table.end() && it->second && it->second != cursor) DestroyCursor(it->second);
  table[number] = cursor;
}

HCURSOR ScreenCursorHandle(int16_t number) {
  const auto& table = CursorTable();
  const auto it = table.find(number);
  return it == table.end() ? nullptr : it->second;
}

int16_t ScreenCursor() { return gScreenCursor; }

void SetScreenCursor(int16_t number) {
  gScreenCursor = number;
  HCURSOR cursor = CurrentHandle();
  if (cursor) {
    SetCursor(cursor);
    return;
  }
  // Back to the default: let the window under the pointer choose its own cursor again.
  POINT pt;
  HWND under = GetCursorPos(&pt) ? WindowFromPoint(pt) : nullptr;
  DWORD pid = 0;
  if (under) GetWindowThreadProcessId(under, &pid);
  if (under && pid == GetCurrentProcessId())
    SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  else
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

bool HandleScreenCursorMessage(WPARAM, LPARAM lParam) {
  if (LOWORD(lParam) != HTCLIENT) return false;
  HCURSOR cursor = CurrentHandle();
  if (!cursor) return false;
  SetCursor(cursor);
  return true;
}

void ShowBusyCursor() {
  RegisterCursors();
  SetScreenCursor(crBusy);
}

void HideBusyCursor() {
  RegisterCursors();
  SetScreenCursor(crDefault);
}

void ForgetBusyCursorsForTests() {
  gRegistered = false;
  gScreenCursor = crDefault;
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  for (auto& entry : CursorTable())
    if (entry.second) DestroyCursor(entry.second);
  CursorTable().clear();
}
