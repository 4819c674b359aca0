// The request document travels URL-encoded in the query string; the message inside it is URL-encoded as
// well, as the gateway expects. Values are XML-escaped so a password or sender with "&" or "<" cannot break
// the document.
#include "providers/UHttp_sms4.h"

#include "providers/UHttpXml.h"
#include "providers/UXmlToJson.h"

namespace {
constexpr const char* kName = "SMS4 API";
constexpr const char* kHost = "www.sms4.de";
constexpr size_t kMaxSenderLength = 11;
}  // namespace

void THTTPSMS4API::Send(TMapDataObj& job) {
  PrepareData(job, true);

  const std::string document = "<httptosms> <user>" + XmlEscape(job.UserName) + "</user>" + " <pwd>" +
                               XmlEscape(job.Password) + "</pwd>" + " <custid>" + XmlEscape(job.AccountHttpName) +
                               "</custid>" + " <job>" + " <msg>" + XmlEscape(job.GatewayText) + "</msg>" + " <sender>" +
                               XmlEscape(job.From.substr(0, kMaxSenderLength)) + "</sender>" + " <sms>" + " <to>" +
                               XmlEscape(job.Number) + "</to>" + " </sms>" + " </job>" + "</httptosms>";
  TGatewayRequest request;
  request.Verb = "post";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/cgi-bin/sms_xml.pl" + "?xml=" + URLEncode(document);
  request.Values = {{"accept", "*"}, {"contenttype", "application/xml"}};
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    // The answer decides only when the gateway accepted the request: an error status with an answer that
    // happens to carry errcode 0 must not count as sent.
    const bool statusOk = Error.Success;
    const auto answer = XmlToJson(response.Data);
    const nlohmann::json* jobAnswer = answer ? JsonObj(answer.get(), "job") : nullptr;
    if (!jobAnswer) {
      // In front of the answer, or of the request client's error text when nothing was answered.
      Error.Success = false;
      Error.Message = "Invalid JSON: " + Error.Message;
      return;
    }
    Error.Success = statusOk && JsonStr(jobAnswer, "errcode") == "0";
    Error.Message = JsonStr(jobAnswer, "errmsg");
  });
}
