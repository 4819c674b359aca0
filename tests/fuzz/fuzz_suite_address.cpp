// The suite service's answers as the compose window reads them: the JSON address answer (GETJSONADRESS)
// and the window position (OFFICEMETRICS).
#include <cstdint>
#include <string>

#include "app/USuiteAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ParseSuiteAddress(text);
  int left = 100, top = 200;
  if (ApplyOfficeMetrics(text, left, top)) {
    if (left < kMinWindowCoordinate || left > kMaxWindowCoordinate || top < kMinWindowCoordinate ||
        top > kMaxWindowCoordinate)
      __builtin_trap();
  }
  return 0;
}
