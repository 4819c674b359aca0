// The dry run's capture: the provider builds its request for a job exactly as for a real send, and the
// request is taken where the embedded dispatcher would receive it, so nothing leaves the machine.
#pragma once

#include <memory>
#include <string>

#include "providers/UHttpBase.h"
#include "smssend/UDryRun.h"

// Runs the provider of entry on job with a request handler that keeps the first request and ends the call
// there (the retry pause is skipped: nothing went out). False with the provider's error text when it built
// no request. Restores the default handler and pause before it returns.
bool CaptureProviderRequest(const TAPIRegister& entry, std::unique_ptr<TMapDataObj> job, TCapturedRequest& request,
                            std::string& error);
