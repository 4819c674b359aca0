// The message text is URL-encoded in the query string: as plain text, a blank would break the request line
// and an "&" or "#" would cut the message short at the gateway.
#include "providers/uhttp_berlinsms.h"

namespace {
constexpr const char* kName = "BerlinSMS API";
constexpr const char* kHost = "www.berlinsms.de";
}  // namespace

void THTTPBerlinSMSAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  // The header carries the credentials as entered; only the query string gets them URL-encoded.
  const std::string authorization = BasicAuthorization(job.UserName, job.Password);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);

  std::string query = "name=" + job.UserName + "&pass=" + job.Password;
  if (!job.From.empty()) query += "&oadc=" + QueryValue(job.From);
  query += "&target=" + QueryValue(job.Number) + "&text=" + job.GatewayText;
  TGatewayRequest request;
  request.Verb = "post";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/http_versand.php" + "?" + query;
  request.Headers = {"Authorization=" + authorization};
  RunAttempts(job, request, {100, 200}, [this](const TGatewayResponse&) {
    if (!Error.Success) Error.Message = "BerlinSMS meldet Fehler: " + Error.Message;
  });
}
