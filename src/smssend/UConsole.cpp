/*
 * Writes program text and raw bytes to standard output or error, and reads standard input,
 * deciding on each call whether the handle is a console window or a pipe or file. A console gets
 * UTF-16 through WriteConsoleW and is read with ReadConsoleW; a pipe or file gets and gives bytes
 * through WriteFile and ReadFile. No state is kept: the handle and its kind are looked up anew
 * every time.
 */
#include "smssend/UConsole.h"

#include <windows.h>

#include <algorithm>

#include "util/UAnsi.h"

namespace {

HANDLE Handle(TOutput to) { return GetStdHandle(to == TOutput::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// GetConsoleMode succeeds only on a console handle, so a redirected pipe or file fails here and is
// written as bytes.
bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != FALSE;
}

void WriteAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    // At most 64 KiB per call; a failed write or one that writes nothing ends the loop quietly and
    // the rest is dropped.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 16));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

void WriteWide(HANDLE h, const std::u16string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // Counts are in UTF-16 units, not bytes: 8192 units per WriteConsoleW call.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(h, reinterpret_cast<const wchar_t*>(text.data()) + done, chunk, &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

// A strict decode (MB_ERR_INVALID_CHARS) that fails on any invalid sequence; empty input counts as
// UTF-8.
bool IsUtf8(const std::string& bytes) {
  if (bytes.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}

}  // namespace

void WriteText(TOutput to, const std::string& ansiText) {
  const HANDLE h = Handle(to);
  if (IsConsole(h))
    WriteWide(h, AnsiToWide(ansiText));
  else
    WriteAll(h, AnsiToUtf8(ansiText));
}

void WriteBytes(TOutput to, const std::string& bytes) {
  const HANDLE h = Handle(to);
  if (IsConsole(h))
    WriteWide(h, IsUtf8(bytes) ? Utf8ToWide(bytes) : AnsiToWide(bytes));
  else
    WriteAll(h, bytes);
}

bool IsConsoleOutput(TOutput to) { return IsConsole(Handle(to)); }

bool ReadStandardInput(std::string& bytes, size_t limit, std::string& error) {
  bytes.clear();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    error = "Keine Standardeingabe vorhanden.";
    return false;
  }
  if (IsConsole(in)) {
    // Typed text arrives as UTF-16; Ctrl+Z ends it, as for every console program.
    std::u16string typed;
    wchar_t buf[1024];
    while (true) {
      DWORD read = 0;
      if (!ReadConsoleW(in, buf, 1024, &read, nullptr) || read == 0) break;
      typed.append(reinterpret_cast<const char16_t*>(buf), read);
      // A Ctrl+Z anywhere in a read cuts the text there, and whatever followed it in the same read
      // is dropped.
      const size_t stop = typed.find(u'\x1a');
      if (stop != std::u16string::npos) {
        typed.resize(stop);
        break;
      }
      // Stopping on UTF-16 units still ends in the limit error below: each unit becomes at least
      // one UTF-8 byte, so more than limit units gives more than limit bytes.
      if (typed.size() > limit) break;
    }
    if (typed.empty()) return true;
    const auto* w = reinterpret_cast<const wchar_t*>(typed.data());
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(typed.size()), nullptr, 0, nullptr, nullptr);
    bytes.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(typed.size()), bytes.data(), n, nullptr, nullptr);
  } else {
    char buf[65536];
    while (true) {
      DWORD read = 0;
      if (!ReadFile(in, buf, sizeof buf, &read, nullptr)) {
        const DWORD e = GetLastError();
        // A closed pipe or end of file is the normal end of piped input, not an error.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;  // the writer is done
        error = "Die Standardeingabe ist nicht lesbar (Fehler " + std::to_string(e) + ").";
        return false;
      }
      if (read == 0) break;
      bytes.append(buf, read);
      if (bytes.size() > limit) break;
    }
  }
  // Shared by both branches; each loop stops as soon as it holds more than limit, so this is where
  // the overflow is reported.
  if (bytes.size() > limit) {
    error = "Der Text von der Standardeingabe ist länger als " + std::to_string(limit) + " Bytes.";
    return false;
  }
  return true;
}
