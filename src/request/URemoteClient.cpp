#include "request/URemoteClient.h"

#include "util/UAnsi.h"
#include "util/UFileUtils.h"

TRAClient::TRAClient(TRAExecuteRequest onExecuteRequest)
    : FHeaders(std::make_unique<TStringList>()),
      FIPCClient(std::make_unique<TIPCClient>()),
      FRequest(CreateMessageData()),
      FOnExecuteRequest(std::move(onExecuteRequest)) {
  FIPCClient->SetServerName(kLocalServerPipeName);
}

TRAClient::~TRAClient() = default;

void TRAClient::ReadResult(IMessageData* response) {
  TStreamStorage& data = response->GetData();
  FLastResult.ResultCode = data.ReadInteger(u"result");
  FLastResult.ErrorMessage = WideToAnsi(data.ReadString(u"errormessage"));
  FLastResult.Data = WideToAnsi(data.ReadString(u"data"));
  FLastResult.RequestSent = data.ReadBoolean(u"requestsent");
}

void TRAClient::Execute(const std::string& methode, const std::string& content, IMessageDataPtr& response) {
  FLastResult.ResultCode = -1;
  FLastResult.ErrorMessage.clear();
  FLastResult.Data.clear();
  FLastResult.RequestSent = false;

  FRequest->SetID(std::to_string(NewUniqueNumber()));
  TStreamStorage& data = FRequest->GetData();
  data.WriteString(u"methode", AnsiToWide(methode));
  data.WriteString(u"headers", AnsiToWide(FHeaders->Text()));
  data.WriteString(u"content", AnsiToWide(content));

  if (FOnExecuteRequest) {
    response = CreateMessageData();
    FOnExecuteRequest(FRequest.get(), response.get());
    ReadResult(response.get());
    return;
  }

  response = FIPCClient->ExecuteConnectedRequest(FRequest.get(), kConnectTimeoutMs);
  // An answer cut off on the way is no answer: its values could not be trusted to be complete.
  if (response && !FIPCClient->AnswerValid()) response.reset();
  if (response) {
    ReadResult(response.get());
    return;
  }
  FLastResult.ResultCode = -2;
  if (Embedded) {
    FLastResult.ErrorMessage = "Embeddedlocalserver nicht erreichbar!";
    FLastResult.Data = FLastResult.ErrorMessage;
  } else {
    FLastResult.ErrorMessage = "Localserver nicht erreichbar!";
    FLastResult.Data = FLastResult.ErrorMessage + "<br>" +
                       "Das Programm \"zerov.exe\" konnte anscheinend nicht gestartet werden. " +
                       "Falls sich der Fehler wiederholt, installieren Sie dieses Programm neu und erlauben das "
                       "Starten von \"duror.exe\"";
  }
}
