#include "request/URemoteClient.h"

#include "util/UFileUtils.h"
#include "util/UTextCoding.h"

// Message values are the program's 8-bit text in Windows-1252 on every system, so that a request's UTF-8
// bytes reach the dispatcher unchanged whatever the system's code page is.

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
  FLastResult.ErrorMessage = Cp1252FromUtf16(data.ReadString(u"errormessage"));
  FLastResult.Data = Cp1252FromUtf16(data.ReadString(u"data"));
  FLastResult.Transport = TransportFromWire(data.ReadInteger(u"transport"), FLastResult.ResultCode);
  // A peer without the value reads as 0, which asks for no longer pause than usual.
  FLastResult.RetryAfterSeconds = data.ReadInteger(u"retryafter");
}

void TRAClient::Execute(const std::string& methode, const std::string& content, IMessageDataPtr& response) {
  FLastResult.ResultCode = -1;
  FLastResult.ErrorMessage.clear();
  FLastResult.Data.clear();
  FLastResult.Transport = TTransportOutcome::NotSent;
  FLastResult.RetryAfterSeconds = -1;

  FRequest->SetID(std::to_string(NewUniqueNumber()));
  TStreamStorage& data = FRequest->GetData();
  data.WriteString(u"methode", Cp1252ToUtf16(methode));
  data.WriteString(u"headers", Cp1252ToUtf16(FHeaders->Text()));
  data.WriteString(u"content", Cp1252ToUtf16(content));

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
  FLastResult.Transport = TTransportOutcome::NoCompleteAnswer;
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
