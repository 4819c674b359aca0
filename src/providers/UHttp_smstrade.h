// smstrade: the message in the query string of one plain HTTP get; the answer is a status code.
#pragma once

#include "providers/UHttpBase.h"

class THTTPSMSTradeAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPSMSTradeAPI>(); }
  void Send(TMapDataObj& job) override;
};
