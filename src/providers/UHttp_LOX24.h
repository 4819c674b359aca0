// LOX24: the message in the query string of one HTTPS get, with an MD5 password hash; the answer is a code line.
#pragma once

#include "providers/UHttpBase.h"

class THTTPLOX24API : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPLOX24API>(); }
  void Send(TMapDataObj& job) override;
};
