#include "providers/UHttp_smscreator.h"

#include "providers/UXmlToJson.h"

namespace {
constexpr const char* kName = "SMS Creator API";
constexpr const char* kHost = "www.smscreator.de";
}  // namespace

void THTTPSMSCreatorAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);
  const std::string smsType = job.AccountHttpName.empty() ? "6" : job.AccountHttpName;

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "http://" + GatewayHost(kName, kHost) + "/send.asmx/SendText" + "?" + "User=" + job.UserName +
                "&Password=" + job.Password + "&Caption=" + "&Sender=" + QueryValue(TrimControl(job.From)) +
                "&Recipient=" + QueryValue(TrimControl(job.Number)) + "&SMSText=" + job.GatewayText +
                "&SmsTyp=" + QueryValue(smsType) +
                "&SendDate=";
  // "Accept-Encoding" travels along in the request message; the dispatcher does not turn it into a header.
  request.Values = {{"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
                    {"Accept-Encoding", "gzip, deflate, sdch"},
                    {"contenttype", "application/x-www-form-urlencoded"}};
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    const auto answer = XmlToJson(response.Data);
    if (!answer) {
      Error.Success = false;
      Error.Message = "Invalid JSON: " + response.Data;
      return;
    }
    // With a namespace the root "string" folds into a member of its own name; without any attribute it
    // stays "#name" and "#text". Both are the gateway's answer.
    std::string text = JsonStr(answer.get(), "string");
    if (text.empty() && JsonStr(answer.get(), "#name") == "string") text = JsonStr(answer.get(), "#text");
    Error.Success = text.rfind("OK", 0) == 0;
    Error.Message = text.empty() ? UnexpectedAnswerText(response.Data) : text;
  });
}
