// What the compose window takes from the suite service's answers: the open address (GETJSONADRESS) and
// where to stand beside the suite's window (OFFICEMETRICS). The answers come from another program and are
// read as untrusted text: anything missing, malformed or out of range counts as not given, and the window
// falls back as it does without a suite (no address, centred). No Win32 here, so the readers can be built
// natively and fuzzed.
#pragma once

#include <string>

// The address open in the suite. AdressID 0 and AdressSmart empty when not given.
struct TSuiteAddress {
  int AdressID = 0;
  std::string AdressSmart;  // 8-bit (Windows-1252)
};

// Reads the GETJSONADRESS answer (8-bit text): the first element of "Order", its member "Adress", that
// array's first element, and there "AdressID" (a whole number that fits an int; anything else counts as
// missing) and "AdressSmart" (text).
TSuiteAddress ParseSuiteAddress(const std::string& answer);

// Offset of the compose window from the suite's window position, in both directions.
inline constexpr int kMetricsOffset = 20;
// Window positions the window system handles; the suite's screen never lies outside them.
inline constexpr int kMinWindowCoordinate = -32768;
inline constexpr int kMaxWindowCoordinate = 32767;

// Applies the OFFICEMETRICS answer ("left,top[,...]") to left and top, which hold the design position.
// An empty piece leaves its coordinate; a piece that is not a whole number counts as 0; each given
// coordinate gets kMetricsOffset added. Returns false when the window is to be centred instead: the answer
// is empty (it ends at its first NUL), or a number lies outside the window coordinates once offset.
bool ApplyOfficeMetrics(const std::string& answer, int& left, int& top);
