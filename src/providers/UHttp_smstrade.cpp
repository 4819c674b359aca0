#include "providers/UHttp_smstrade.h"

#include "providers/UGatewayErrors.h"

namespace {
constexpr const char* kName = "smstrade API";
constexpr const char* kHost = "gateway.smstrade.de";
}  // namespace

void THTTPSMSTradeAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);
  if (job.AccountHttpName.empty()) job.AccountHttpName = "basic";  // the route

  // The password field holds the gateway key; the user name is not sent.
  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "http://" + GatewayHost(kName, kHost) + "/?key=" + job.Password + "&to=" + QueryValue(job.Number) +
                "&message=" + job.GatewayText + "&messagetype=unicode" + "&route=" + QueryValue(job.AccountHttpName) +
                "&from=" + QueryValue(job.From);
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    Error.Success = response.Data == "100";
    // A documented code gets its meaning and what to do after it.
    if (!Error.Success)
      Error.Message = "SMSTrade meldet Fehler: " + WithExplanation(Error.Message, ExplainSmstradeAnswer(response.Data));
  });
}
