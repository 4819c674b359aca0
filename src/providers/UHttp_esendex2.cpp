// The message goes out as plain UTF-8 inside the XML body: URL-encoding it there would reach the
// recipient literally ("Hallo+Welt", "%C3%BC"), since the gateway reads the body as XML, not as a form.
// Every value is converted to UTF-8, as the document declares, and XML-escaped, so a sender name or account
// value with an umlaut, "&" or "<" cannot break the document.
#include "providers/UHttp_esendex2.h"

#include "providers/UHttpXml.h"
#include "providers/UXmlToJson.h"

namespace {
constexpr const char* kName = "Esendex Message Dispatcher API";
constexpr const char* kHost = "api.esendex.com";
}  // namespace

void THTTPEssendexAPI2::Send(TMapDataObj& job) {
  PrepareData(job, false);

  TGatewayRequest request;
  request.Verb = "post";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/v1.0/messagedispatcher";
  request.Headers = {"Authorization=" + BasicAuthorization(job.UserName, job.Password)};
  request.Values = {{"accept", "*"}, {"contenttype", "application/xml"}};
  request.Body = std::string("<?xml version='1.0' encoding='UTF-8'?>") + "\r\n" + "<messages>" + "\r\n" +
                 "<accountreference>" + XmlEscape(Utf8Value(job.AccountHttpName)) + "</accountreference>" + "\r\n" +
                 "<message>" + "\r\n" + "<from>" + XmlEscape(Utf8Value(job.From)) + "</from>" + "\r\n" + "<to>" +
                 XmlEscape(Utf8Value(job.Number)) + "</to>" + "\r\n" + "<body>" + XmlEscape(job.GatewayText) +
                 "</body>" + "\r\n" +
                 "</message>" + "\r\n" + "</messages>";
  // The gateway accepts a message with a "messageheaders" document; the answer text stays the message.
  // A 200 with anything else (a proxy's page, an empty body) did not come from the gateway.
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    std::string root = XmlRootElementName(response.Data);
    root = root.substr(root.find(':') + 1);  // a namespace prefix does not change the element
    if (root == "messageheaders") return;
    Error.Success = false;
    Error.Message = UnexpectedAnswerText(response.Data);
  });
}
