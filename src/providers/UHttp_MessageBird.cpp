#include "providers/UHttp_MessageBird.h"

#include "providers/UGatewayErrors.h"

namespace {
constexpr const char* kName = "messagebird API";
constexpr const char* kHost = "rest.messagebird.com";

// A JSON string value as the body writer writes it: quote, slash and backslash escaped, the usual control
// escapes, other control characters as \u00XX. Every other byte is written unchanged, so the UTF-8 message
// text reaches the gateway intact (its multi-byte characters may contain the byte 0x80, e.g. an en dash).
std::string JsonQuote(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 32) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}
}  // namespace

void THTTPMessageBirdAPI::Send(TMapDataObj& job) {
  PrepareData(job, false);

  TGatewayRequest request;
  request.Verb = "post";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/messages";
  // The key goes into the header as entered; nothing here is a query string, so nothing is URL-encoded.
  request.Headers = {"Authorization=" + BasicAuthorization(job.UserName, job.Password)};
  // The body is UTF-8 JSON: sender and number are converted before they are quoted. Without "datacoding"
  // the gateway sends "plain" GSM and replaces every other character; "auto" sends UCS-2 exactly when the
  // text needs it, so every character arrives.
  request.Body = "{\"originator\":" + JsonQuote(Utf8Value(job.From)) + ",\"recipients\":" +
                 JsonQuote(Utf8Value(job.Number)) + ",\"datacoding\":\"auto\",\"body\":" +
                 JsonQuote(job.GatewayText) + "}";
  RunAttempts(job, request, {201}, [this](const TGatewayResponse& response) {
    if (!Error.Success)
      Error.Message = "Messagebird meldet Fehler: " + WithExplanation(Error.Message, ExplainMessageBirdAnswer(response.Data));
  });
}
