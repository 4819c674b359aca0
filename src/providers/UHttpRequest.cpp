// One gateway attempt through the request client: a new client for every attempt, the embedded local
// server's in-process handler (or the one a front end installed to look at the request instead), and the
// request values in the order the dispatcher reads them.
#include "providers/UHttpBase.h"
#include "request/UHTTPIPCServer.h"
#include "request/URemoteClient.h"
#include "util/UAnsi.h"

TGatewayResponse ExecuteThroughRequestClient(const TGatewayRequest& request) {
  TGatewayRequestHandler handler = GatewayRequestHandler();
  TRAClient client(handler ? std::move(handler) : TRAExecuteRequest(&TIPCDataModule::ExecuteLocalRequest));
  for (const std::string& line : request.Headers) client.Headers().Add(line);
  IMessageDataPtr message = client.Request();
  TStreamStorage& data = message->GetData();
  data.WriteString(u"url", AnsiToWide(request.Url));
  for (const auto& [name, value] : request.Values) data.WriteString(AnsiToWide(name), AnsiToWide(value));
  data.WriteCardinal(u"specialflags", static_cast<uint32_t>(kGatewaySpecialFlags));
  IMessageDataPtr response;
  client.Execute(request.Verb, request.Body, response);
  const TRAClientResult& result = client.LastResult();
  return TGatewayResponse{result.ResultCode, result.Data, result.ErrorMessage, result.RequestSent};
}
