// One gateway attempt through the request client: a new client for every attempt, the embedded local
// server's in-process handler (or the one a front end installed to look at the request instead), and the
// request values in the order the dispatcher reads them.
#include "providers/UHttpBase.h"
#include "request/UHTTPIPCServer.h"
#include "request/URemoteClient.h"
#include "util/UTextCoding.h"

TGatewayResponse ExecuteThroughRequestClient(const TGatewayRequest& request, uint32_t budgetMs) {
  TGatewayRequestHandler handler = GatewayRequestHandler();
  TRAClient client(handler ? std::move(handler) : TRAExecuteRequest(&TIPCDataModule::ExecuteLocalRequest));
  for (const std::string& line : request.Headers) client.Headers().Add(line);
  IMessageDataPtr message = client.Request();
  TStreamStorage& data = message->GetData();
  // Windows-1252 on every system: a URL or value carrying UTF-8 bytes reaches the dispatcher unchanged.
  data.WriteString(u"url", Cp1252ToUtf16(request.Url));
  for (const auto& [name, value] : request.Values) data.WriteString(Cp1252ToUtf16(name), Cp1252ToUtf16(value));
  data.WriteCardinal(u"specialflags", static_cast<uint32_t>(kGatewaySpecialFlags));
  if (budgetMs != 0) data.WriteCardinal(u"timeoutms", budgetMs);
  IMessageDataPtr response;
  client.Execute(request.Verb, request.Body, response);
  const TRAClientResult& result = client.LastResult();
  return TGatewayResponse{result.ResultCode, result.Data, result.ErrorMessage, result.Transport,
                          result.RetryAfterSeconds};
}
