#include "smssend/URequestCapture.h"

#include <cctype>

#include "request/UHTTPIPCServer.h"
#include "util/Exceptions.h"

namespace {

// The request handler of a capture: keeps the first request message as the dispatcher would receive it
// and ends the call there, so nothing is sent.
class TRequestCapture {
 public:
  void Take(IMessageData* request) {
    if (FTaken) throw Exception("Probelauf: nichts gesendet");
    FTaken = true;
    std::string verb = TIPCDataModule::ReadAnsi(request, u"methode");
    for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    FRequest.Method = verb;
    FRequest.Url = TIPCDataModule::ReadAnsi(request, u"url");
    const TIPCDataModule::TRequestHeaders headers = TIPCDataModule::ReadRequestHeaders(request);
    FRequest.Headers.emplace_back("Accept", headers.Accept);
    FRequest.Headers.emplace_back("Content-Type", headers.ContentType);
    for (const auto& [name, value] : headers.Lines)
      if (!name.empty()) FRequest.Headers.emplace_back(name, value);  // a line without a name is never sent
    FRequest.Body = TIPCDataModule::ReadAnsi(request, u"content");
    throw Exception("Probelauf: nichts gesendet");
  }
  bool Taken() const { return FTaken; }
  const TCapturedRequest& Request() const { return FRequest; }

 private:
  bool FTaken = false;
  TCapturedRequest FRequest;
};

}  // namespace

bool CaptureProviderRequest(const TAPIRegister& entry, std::unique_ptr<TMapDataObj> job, TCapturedRequest& request,
                            std::string& error) {
  std::unique_ptr<THTTPCustomAPI> api = entry.APIClass();
  api->Bind(job.release());
  auto capture = std::make_shared<TRequestCapture>();
  SetGatewayRequestHandler([capture](IMessageData* message, IMessageData*) { capture->Take(message); });
  SetRetrySleeper([](uint32_t) {});  // nothing goes out, so there is nothing to wait for
  TExecuteResult result;
  api->Run(result);
  std::unique_ptr<TAPIJobRecord> done(result.Job);
  SetGatewayRequestHandler(nullptr);
  SetRetrySleeper(nullptr);
  if (!capture->Taken()) {
    error = result.Error.Message;
    return false;
  }
  request = capture->Request();
  return true;
}
