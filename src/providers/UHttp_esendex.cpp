#include "providers/UHttp_esendex.h"

#include "util/Ustrutils.h"

namespace {
constexpr const char* kName = "Esendex API";
constexpr const char* kHost = "www.esendex.com";

// The value of the first "name=value" line with that name (case-insensitive); lines end at CR LF, CR or LF.
std::string LineValue(const std::string& data, const std::string& name) {
  TStringListEx lines;
  lines.SetText(data);
  return lines.Values(name);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
}  // namespace

void THTTPEssendexAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/secure/messenger/formpost/SendSMS.aspx?username=" +
                job.UserName + "&account=" + QueryValue(job.AccountHttpName) + "&password=" + job.Password +
                "&recipient=" + QueryValue(job.Number) + "&body=" + job.GatewayText + "&plaintext=1";
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    // Only a "Result=OK" line means the message was accepted; an answer without one (a proxy's page, an
    // empty body) is not the gateway's.
    const std::string result = Upper(LineValue(response.Data, "Result"));
    Error.Success = result == "OK";
    Error.Message = LineValue(response.Data, "Message");
    if (!Error.Success && (result.empty() || Error.Message.empty())) Error.Message = UnexpectedAnswerText(response.Data);
  });
}
