#include "providers/UHttp_12voip.h"

#include "providers/UXmlToJson.h"

namespace {
constexpr const char* kName = "12voip API";
constexpr const char* kHost = "www.12voip.com";
}  // namespace

void THTTP12voipAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);
  job.Number = WithPlus(job.Number);
  job.From = WithPlus(job.From);

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/myaccount/sendsms.php?username=" + job.UserName +
                "&password=" + job.Password + "&from=" + job.From + "&to=" + job.Number + "&text=" + job.Text;
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    // An answer that is not XML leaves the status check's outcome standing.
    const auto answer = XmlToJson(response.Data);
    if (!answer) return;
    Error.Success = JsonStr(answer.get(), "result") != "0";
    Error.Message = JsonStr(answer.get(), "description");
  });
}
