// SMS4: the request as a URL-encoded XML document in the query string of an HTTPS post; the answer is XML.
#pragma once

#include "providers/UHttpBase.h"

class THTTPSMS4API : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPSMS4API>(); }
  void Send(TMapDataObj& job) override;
};
