// One small RAII owner per Win32 handle kind. Every handle the program opens is held by one of these,
// so no failure path in the middle of an exchange can leak it. Non-copyable, movable, with release().
#pragma once

#include <windows.h>
#include <objbase.h>  // CoInitializeEx; the lean Windows header leaves it out

#include <utility>

namespace win {

template <typename Traits>
class ScopedHandle {
 public:
  using handle_type = typename Traits::handle_type;

  ScopedHandle() noexcept : h_(Traits::invalid()) {}
  explicit ScopedHandle(handle_type h) noexcept : h_(h) {}
  ~ScopedHandle() { reset(); }

  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& o) noexcept : h_(o.release()) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  handle_type get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  handle_type release() noexcept { return std::exchange(h_, Traits::invalid()); }
  void reset(handle_type h = Traits::invalid()) noexcept {
    handle_type old = std::exchange(h_, h);
    if (old != Traits::invalid()) Traits::close(old);
  }

 private:
  handle_type h_;
};

struct KernelHandleTraits {  // CreateFile and friends: INVALID_HANDLE_VALUE means none
  using handle_type = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

struct NullHandleTraits {  // events, threads, mutexes: NULL means none
  using handle_type = HANDLE;
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

struct FindHandleTraits {
  using handle_type = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};

struct WindowTraits {
  using handle_type = HWND;
  static HWND invalid() noexcept { return nullptr; }
  static void close(HWND h) noexcept { ::DestroyWindow(h); }
};

struct GdiObjectTraits {
  using handle_type = HGDIOBJ;
  static HGDIOBJ invalid() noexcept { return nullptr; }
  static void close(HGDIOBJ h) noexcept { ::DeleteObject(h); }
};

struct DcTraits {  // CreateCompatibleDC
  using handle_type = HDC;
  static HDC invalid() noexcept { return nullptr; }
  static void close(HDC h) noexcept { ::DeleteDC(h); }
};

struct IconTraits {
  using handle_type = HICON;
  static HICON invalid() noexcept { return nullptr; }
  static void close(HICON h) noexcept { ::DestroyIcon(h); }
};

struct MenuTraits {
  using handle_type = HMENU;
  static HMENU invalid() noexcept { return nullptr; }
  static void close(HMENU h) noexcept { ::DestroyMenu(h); }
};

using ScopedFile = ScopedHandle<KernelHandleTraits>;
using ScopedKernelObject = ScopedHandle<NullHandleTraits>;
using ScopedFind = ScopedHandle<FindHandleTraits>;
using ScopedWindow = ScopedHandle<WindowTraits>;
using ScopedGdiObject = ScopedHandle<GdiObjectTraits>;
using ScopedDc = ScopedHandle<DcTraits>;
using ScopedIcon = ScopedHandle<IconTraits>;
using ScopedMenu = ScopedHandle<MenuTraits>;

// GetDC/ReleaseDC pairs need the window too.
class ScopedGetDc {
 public:
  explicit ScopedGetDc(HWND wnd) noexcept : wnd_(wnd), dc_(::GetDC(wnd)) {}
  ~ScopedGetDc() {
    if (dc_) ::ReleaseDC(wnd_, dc_);
  }
  ScopedGetDc(const ScopedGetDc&) = delete;
  ScopedGetDc& operator=(const ScopedGetDc&) = delete;
  HDC get() const noexcept { return dc_; }

 private:
  HWND wnd_;
  HDC dc_;
};

// Selects an object into a DC and puts the previous one back on scope exit.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ obj) noexcept : dc_(dc), old_(::SelectObject(dc, obj)) {}
  ~ScopedSelect() {
    if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// CoInitializeEx / CoUninitialize, only when the init succeeded.
class ScopedCoInit {
 public:
  explicit ScopedCoInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept
      : ok_(SUCCEEDED(::CoInitializeEx(nullptr, model))) {}
  ~ScopedCoInit() {
    if (ok_) ::CoUninitialize();
  }
  ScopedCoInit(const ScopedCoInit&) = delete;
  ScopedCoInit& operator=(const ScopedCoInit&) = delete;

 private:
  bool ok_;
};

class CriticalSection {
 public:
  CriticalSection() noexcept { ::InitializeCriticalSection(&cs_); }
  ~CriticalSection() { ::DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void lock() noexcept { ::EnterCriticalSection(&cs_); }
  void unlock() noexcept { ::LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

}  // namespace win
