// BerlinSMS: the message in the query string of an HTTPS post with Basic authorization.
#pragma once

#include "providers/UHttpBase.h"

class THTTPBerlinSMSAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPBerlinSMSAPI>(); }
  void Send(TMapDataObj& job) override;
};
