// Esendex message dispatcher: an XML document posted over HTTPS with Basic authorization.
#pragma once

#include "providers/UHttpBase.h"

class THTTPEssendexAPI2 : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<THTTPEssendexAPI2>(); }
  void Send(TMapDataObj& job) override;
};
