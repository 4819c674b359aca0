#include "providers/UGatewayCoding.h"

#include <cctype>

namespace {

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

}  // namespace

TSmsCoding SmsCodingFor(const std::string& displayName) {
  // smstrade: the request always carries "messagetype=unicode" (the "Unicode SMS" message type of the
  // smstrade HTTP API), so every message is sent and billed as UCS-2. smstrade's API document ("HTTP API -
  // Ausführliche Spezifikationen", version 2.2) lists "GSM Zeichensatz" and "Unicode SMS" among its
  // features, but the copies available to us do not say how a message without that parameter is coded,
  // so the request stays as it is and only the count follows it.
  if (SameName(displayName, "smstrade API")) return TSmsCoding{true, 67};
  // TextAnywhere (developer.textapp.net, HTTP service, parameter CharacterSetID): "2 - GSM 03.38
  // character set, 1 - Unicode character set"; a concatenated Unicode message "will be sent (and charged
  // for) in message parts of 66 characters". The provider asks for Unicode exactly when the text needs it.
  if (SameName(displayName, "textanyware API")) return TSmsCoding{false, 66};
  // MessageBird (REST API, POST /messages, "datacoding": "plain", "unicode" or "auto"; the default
  // "plain" replaces characters outside GSM 03.38): the provider sends "auto", which picks UCS-2 exactly
  // when a character needs it.
  // The other gateways' documentation at hand says nothing about a choice of their own: the networks'
  // rule applies.
  return TSmsCoding();
}
