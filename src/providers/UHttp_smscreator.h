// SMS Creator: the message in the query string of one plain HTTP get; the answer is an XML string element.
#pragma once

#include "providers/UHttpBase.h"

class THTTPSMSCreatorAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPSMSCreatorAPI>(); }
  void Send(TMapDataObj& job) override;
};
