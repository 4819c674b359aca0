// TextAnywhere: the message in the query string of one HTTPS get; the answer is XML.
#pragma once

#include "providers/UHttpBase.h"

class THTTPTextappAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPTextappAPI>(); }
  void Send(TMapDataObj& job) override;
};
