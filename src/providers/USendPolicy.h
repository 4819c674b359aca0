// When a message may be tried again. One rule for every provider and every front end, without window
// code, so that it can be read and tested as a table.
//
// A paid message must never reach the recipient twice, so another attempt is made only when the last one
// provably did not deliver it: the request never left this machine, or the gateway said it did not
// process it (503 Service Unavailable, 429 Too Many Requests, honouring a Retry-After within bounds). A
// gateway's own refusal (a 4xx, or a 2xx whose text the provider does not take as an acceptance) keeps its
// three attempts, as refusals always had. Anything else after the request went out - an answer cut short,
// no answer, a 500, 502 or 504 from the gateway or a proxy in front of it - may hide a delivered message:
// the send ends there as "outcome unknown" and the user is asked to check.
#pragma once

#include <cstdint>

#include "request/UTransportOutcome.h"

// What became of a message, for a caller that must act on it without reading texts (the window decides
// whether to close; a console front end turns it into its exit code):
//   Sent          the gateway answered with its success document: the message is accepted;
//   Refused       the gateway answered, but not with success (a refusal, a status that says it did not
//                 process the message, a page that is no gateway's answer): sending again is safe;
//   Unknown       the request went out and no whole answer came, or an answer that may hide a delivery (a
//                 500, 502 or 504, an error inside the provider): the message may have been sent. Never
//                 repeat it unasked; the user must check first;
//   NoConnection  the request never left: no connection, name not found, TLS handshake failed.
// A cleared result is NoConnection: nothing has gone out yet.
enum class TSendOutcome : uint8_t { NoConnection = 0, Refused, Unknown, Sent };

// The pause before a repeat, and the longest pause a Retry-After may ask for.
constexpr uint32_t kRetryPauseMs = 1000;
constexpr uint32_t kMaxRetryAfterMs = 30000;

struct TAttemptVerdict {
  TSendOutcome Outcome;
  bool Retry;        // another attempt is safe (if attempts and time are left)
  uint32_t PauseMs;  // before that attempt
};

// accepted: the provider took the answer as the gateway's acceptance. status: the HTTP status of an
// answer. retryAfterSeconds: the answer's Retry-After, -1 without one.
TAttemptVerdict JudgeAttempt(TTransportOutcome transport, int32_t status, bool accepted, int32_t retryAfterSeconds);
