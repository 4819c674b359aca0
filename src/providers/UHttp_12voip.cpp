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
                "&password=" + job.Password + "&from=" + QueryValue(job.From) + "&to=" + QueryValue(job.Number) +
                "&text=" + job.GatewayText;
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    // Only the gateway's own document with exactly one "result" of 1 means the message was accepted. A
    // proxy's page, an empty body or a document without a single text "result" is no acceptance.
    const auto answer = XmlToJson(response.Data);
    if (!answer || !answer->contains("result") || !(*answer)["result"].is_string()) {
      Error.Success = false;
      Error.Message = UnexpectedAnswerText(response.Data);
      return;
    }
    Error.Success = JsonStr(answer.get(), "result") == "1";
    Error.Message = JsonStr(answer.get(), "description");
    if (!Error.Success && Error.Message.empty()) Error.Message = UnexpectedAnswerText(response.Data);
  });
}
