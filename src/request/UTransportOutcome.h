// What one HTTP exchange did with the request, as the request client reports it to a provider. This is
// the fact a sender needs before it may try again: only a request that never left can be repeated without
// risking a second, paid message.
#pragma once

#include <cstdint>

enum class TTransportOutcome : uint8_t {
  NotSent,           // the request never left: name not found, connection refused, TLS handshake failed
  NoCompleteAnswer,  // it left (or may have), and no whole answer came: dropped, cut short, timed out
  Answered,          // a whole answer came: its status and body are in the result
};

// The response message value "transport": 1, 2 or 3 for the outcomes above. A peer that does not write it
// (0) is judged from its result code alone: an HTTP status means an answer came; anything else cannot tell
// whether the request went out, so it counts as possibly sent.
constexpr int32_t TransportToWire(TTransportOutcome outcome) { return static_cast<int32_t>(outcome) + 1; }
constexpr TTransportOutcome TransportFromWire(int32_t value, int32_t resultCode) {
  switch (value) {
    case 1: return TTransportOutcome::NotSent;
    case 2: return TTransportOutcome::NoCompleteAnswer;
    case 3: return TTransportOutcome::Answered;
    default: return resultCode > 0 ? TTransportOutcome::Answered : TTransportOutcome::NoCompleteAnswer;
  }
}
