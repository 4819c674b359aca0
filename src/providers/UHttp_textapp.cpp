#include "providers/UHttp_textapp.h"

#include "providers/UXmlToJson.h"
#include "util/USmsCount.h"

namespace {
constexpr const char* kName = "textanyware API";
constexpr const char* kHost = "www.textapp.net";
}  // namespace

void THTTPTextappAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);

  // Character set 2 is GSM 03.38 and 1 Unicode: a text with a character outside GSM goes as Unicode, or the
  // gateway would lose that character.
  const char* characterSet = CountSms(job.Text).Unicode ? "1" : "2";

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "https://" + GatewayHost(kName, kHost) +
                "/webservice/httpservice.aspx?method=sendsms&returncsvstring=false&externallogin=" + job.UserName +
                "&password=" + job.Password + "&clientbillingreference=" + "Korvane" +
                "&clientmessagereference=" + "Korvane" + "&originator=" + QueryValue(job.From) +
                "&destinations=" + QueryValue(job.Number) + "&body=" + job.GatewayText + "&validity=72" +
                "&charactersetid=" + characterSet + "&replymethodid=4" + "&replydata=" + "&statusnotificationurl=";
  request.Values = {{"accept", "*"}, {"contenttype", "application/xml"}};
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    const auto answer = XmlToJson(response.Data);
    if (!answer) {
      // A proxy's page or an empty body is no acceptance of the message.
      Error.Success = false;
      Error.Message = UnexpectedAnswerText(response.Data);
      return;
    }
    if (const nlohmann::json* transaction = JsonObj(answer.get(), "Transaction")) {
      Error.Success = JsonStr(transaction, "Code") == "1";
      Error.Message = JsonStr(transaction, "Description");
    } else {
      Error.Success = false;
      Error.Message = "Invalid Json: " + response.Data;
    }
  });
}
