// Stand-in for <windows.h> in the native fuzz build: the few types and calls that the fuzzed sources use
// beside their parsers. Names compare as the program's locale-independent Windows-1252 rules do; the
// message-loop calls are never reached by a fuzz target and do nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/Ustrutils.h"

using DWORD = uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HWND = void*;
using HANDLE = void*;
using LCID = DWORD;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

#define FALSE 0
#define TRUE 1
#define LOCALE_USER_DEFAULT 0x0400
#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define PM_REMOVE 0x0001
#define QS_ALLINPUT 0x04FF
#define WM_QUIT 0x0012

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

inline DWORD GetTickCount() { return 0; }
inline BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) { return FALSE; }
inline BOOL TranslateMessage(const MSG*) { return FALSE; }
inline intptr_t DispatchMessageA(const MSG*) { return 0; }
inline void PostQuitMessage(int) {}
inline DWORD MsgWaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD, DWORD) { return 0; }

inline int CompareStringA(LCID, DWORD flags, const char* a, int na, const char* b, int nb) {
  const size_t la = na < 0 ? std::strlen(a) : static_cast<size_t>(na);
  const size_t lb = nb < 0 ? std::strlen(b) : static_cast<size_t>(nb);
  for (size_t i = 0; i < la && i < lb; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca == cb || ((flags & NORM_IGNORECASE) && AnsiCharsMatchIgnoreCase(ca, cb))) continue;
    return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return la == lb ? CSTR_EQUAL : (la < lb ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

inline int lstrcmpiA(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) - CSTR_EQUAL;
}
