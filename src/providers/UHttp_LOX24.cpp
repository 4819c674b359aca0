#include "providers/UHttp_LOX24.h"

namespace {
constexpr const char* kName = "LOX24 API";
constexpr const char* kHost = "www.lox24.eu";
}  // namespace

void THTTPLOX24API::Send(TMapDataObj& job) {
  PrepareData(job, true);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);
  job.Number = WithPlus(job.Number);
  job.From = WithPlus(job.From);
  // Only the hash of the (URL-encoded) password goes over the wire.
  const std::string passwordHash = URLEncode(MD5Hex(job.Password));

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/API/httpsms.php?konto=" + job.UserName + "&service=" +
                job.AccountHttpName + "&password=" + passwordHash + "&text=" + job.Text + "&encoding=0" +
                "&from=" + job.From + "&to=" + job.Number + "&timestamp=0" + "&httphead=1" + "&return=text";
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    Error.Success = Error.Message.rfind("100", 0) == 0;
    Error.Message = response.Data;
  });
}
