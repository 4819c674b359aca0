// A system DLL function looked up on first use instead of imported. Some DLLs cost a noticeable part of
// the program's start-up just to load (the common dialogs most of all), yet are needed only on rare paths;
// those are reached through this. The DLL is loaded from the system folder only and stays loaded.
#pragma once

#include <windows.h>

// The function, or null when the DLL or the function is not there.
template <typename Fn>
Fn LoadSystemFunction(const char* dll, const char* name) {
  HMODULE module = LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
