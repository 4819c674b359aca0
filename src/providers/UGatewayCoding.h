// How each provider's gateway picks the encoding of an SMS, as its public documentation says, so that the
// counter counts what the gateway will send and bill. No window code here.
#pragma once

#include <string>

#include "util/USmsCount.h"

// The coding of the provider with this display name (compared without regard to case). A provider whose
// documentation says nothing else goes by the networks' rule: GSM when every character fits, else UCS-2.
TSmsCoding SmsCodingFor(const std::string& displayName);
