#include "providers/UHttp_LOX24.h"

namespace {
constexpr const char* kName = "LOX24 API";
constexpr const char* kHost = "www.lox24.eu";
}  // namespace

void THTTPLOX24API::Send(TMapDataObj& job) {
  PrepareData(job, true);
  // Only the hash of the password goes over the wire. The gateway compares it with the hash of the
  // password itself, so it is taken before the URL encoding; the hex digest needs no encoding of its own.
  const std::string passwordHash = MD5Hex(job.Password);
  job.Password = URLEncode(job.Password);
  job.UserName = URLEncode(job.UserName);
  job.Number = WithPlus(job.Number);
  job.From = WithPlus(job.From);

  TGatewayRequest request;
  request.Verb = "get";
  request.Url = "https://" + GatewayHost(kName, kHost) + "/API/httpsms.php?konto=" + job.UserName + "&service=" +
                QueryValue(job.AccountHttpName) + "&password=" + passwordHash + "&text=" + job.GatewayText +
                "&encoding=0" + "&from=" + QueryValue(job.From) + "&to=" + QueryValue(job.Number) + "&timestamp=0" +
                "&httphead=1" + "&return=text";
  RunAttempts(job, request, {200}, [this](const TGatewayResponse& response) {
    if (!Error.Success) return;
    Error.Success = Error.Message.rfind("100", 0) == 0;
    Error.Message = response.Data;
  });
}
