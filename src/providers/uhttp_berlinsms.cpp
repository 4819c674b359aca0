// The message text is URL-encoded in the query string: as plain text, a blank would break the request line
// and an "&" or "#" would cut the message short at the gateway.
#include "providers/uhttp_berlinsms.h"

namespace {
constexpr const char* kName = "BerlinSMS API";
constexpr const char* kHost = "www.berlinsms.de";
}  // namespace

void THTTPBerlinSMSAPI::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);

  std::string query = "name=" + job.UserName + "&pass=" + job.Password;
  if (!job.From.empty()) query += "&oadc=" + job.From;
  query += "&target=" + job.Number + "&text=" + job.Text;
  TGatewayRequest request;
  request.Verb = "post";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/http_versand.php" + "?" + query;
  request.Headers = {"Authorization=Basic " + Base64Encode(job.UserName + ":" + job.Password)};
  RunAttempts(job, request, {100, 200}, [this](const TGatewayResponse&) {
    if (!Error.Success) Error.Message = "BerlinSMS meldet Fehler: " + Error.Message;
  });
}
