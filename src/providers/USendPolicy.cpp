/*
 * Maps one attempt's transport result, HTTP status and provider acceptance to an outcome, a retry
 * flag and the pause before retrying.
 */
#include "providers/USendPolicy.h"

#include <algorithm>

TAttemptVerdict JudgeAttempt(TTransportOutcome transport, int32_t status, bool accepted, int32_t retryAfterSeconds) {
  if (accepted) return {TSendOutcome::Sent, false, 0};
  switch (transport) {
    case TTransportOutcome::NotSent:
      return {TSendOutcome::NoConnection, true, kRetryPauseMs};
    case TTransportOutcome::NoCompleteAnswer:
      return {TSendOutcome::Unknown, false, 0};
    case TTransportOutcome::Answered:
      break;
  }
  if (status == 503 || status == 429) {
    const int64_t asked = retryAfterSeconds > 0 ? int64_t{retryAfterSeconds} * 1000 : 0;
    // Seconds are widened to 64 bits so a huge Retry-After cannot overflow: 5 gives 5000 ms, none
    // gives 0, raised to 1000, and 120 is capped at 30000.
    const auto pause = static_cast<uint32_t>(std::clamp<int64_t>(asked, kRetryPauseMs, kMaxRetryAfterMs));
    return {TSendOutcome::Refused, true, pause};
  }
  if (status >= 500) return {TSendOutcome::Unknown, false, 0};
  return {TSendOutcome::Refused, true, kRetryPauseMs};
}
