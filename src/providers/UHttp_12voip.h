// 12voip: the whole message in the query string of one HTTPS get; the answer is XML.
#pragma once

#include "providers/UHttpBase.h"

class THTTP12voipAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTP12voipAPI>(); }
  void Send(TMapDataObj& job) override;
};
