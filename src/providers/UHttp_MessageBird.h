// MessageBird: a JSON object posted over HTTPS with Basic authorization.
#pragma once

#include "providers/UHttpBase.h"

class THTTPMessageBirdAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPMessageBirdAPI>(); }
  void Send(TMapDataObj& job) override;
};
