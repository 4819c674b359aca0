#include "app/USuiteAnswers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/UAnsi.h"
#include "util/Ustrutils.h"

TSuiteAddress ParseSuiteAddress(const std::string& answer) {
  TSuiteAddress address;
  // The answer arrives as 8-bit text; JSON wants UTF-8, so names like "Müller" survive the parse.
  const auto doc = nlohmann::json::parse(AnsiToUtf8(answer), nullptr, false);
  if (!doc.is_object()) return address;
  const auto order = doc.find("Order");
  if (order == doc.end() || !order->is_array() || order->empty() || !(*order)[0].is_object()) return address;
  const auto& first = (*order)[0];
  const auto adress = first.find("Adress");
  if (adress == first.end() || !adress->is_array() || adress->empty() || !(*adress)[0].is_object()) return address;
  const auto& a = (*adress)[0];
  const auto id = a.find("AdressID");
  // A number that does not fit would wrap to another address, whose history would show and whose folder
  // would receive the log: it counts as missing.
  if (id != a.end()) {
    if (id->is_number_unsigned()) {
      const auto v = id->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(INT32_MAX)) address.AdressID = static_cast<int>(v);
    } else if (id->is_number_integer()) {
      const auto v = id->get<std::int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) address.AdressID = static_cast<int>(v);
    }
  }
  const auto smart = a.find("AdressSmart");
  if (smart != a.end() && smart->is_string()) address.AdressSmart = Utf8ToAnsi(smart->get<std::string>());
  return address;
}

namespace {

// One coordinate piece. False when it is a number that does not fit the window coordinates once offset.
bool ApplyCoordinate(const std::string& piece, int& coordinate) {
  if (piece.empty()) return true;  // the design position stays
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(piece.c_str(), &end, 10);
  long long value = 0;  // not a whole number: 0
  if (end != piece.c_str() && *end == '\0') {
    if (errno == ERANGE) return false;
    value = v;
  }
  value += kMetricsOffset;
  if (value < kMinWindowCoordinate || value > kMaxWindowCoordinate) return false;
  coordinate = static_cast<int>(value);
  return true;
}

}  // namespace

bool ApplyOfficeMetrics(const std::string& answer, int& left, int& top) {
  const std::string text(answer.c_str());
  if (text.empty()) return false;
  std::vector<std::string> pieces;
  Split(",", text, 4, 4, pieces);
  if (pieces.size() < 2) return false;
  int newLeft = left, newTop = top;
  if (!ApplyCoordinate(pieces[0], newLeft) || !ApplyCoordinate(pieces[1], newTop)) return false;
  left = newLeft;
  top = newTop;
  return true;
}
