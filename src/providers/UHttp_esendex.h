// Esendex form post interface: the message in the query string of one HTTPS get; the answer is name=value lines.
#pragma once

#include "providers/UHttpBase.h"

class THTTPEssendexAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPEssendexAPI>(); }
  void Send(TMapDataObj& job) override;
};
