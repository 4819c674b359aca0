/*
 * Turns IPC request messages into HTTP exchanges. RunRequestFrame reads the method and URL, runs a
 * dispatch callback, and writes data, result, errormessage, transport and retryafter into the
 * response, both on return and before rethrowing. DispatchDataVerb covers get, post, put, patch,
 * merge and delete, and ExecuteLocalRequest sends the table's remaining verbs to
 * GeneralVerbWorker. Every worker funnels into RunWorker, which builds a fresh TRestClient per
 * call, applies the request's headers, timeout and flags, and turns the outcome into a status, a
 * text and TExchangeFacts. Message strings are UTF-16 and are held inside as Windows-1252 through
 * ReadAnsi and WriteAnsi.
 */
#include "request/UHTTPIPCServer.h"

#include <windows.h>

#include <cctype>
#include <memory>

#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

// ---------------------------------------------------------------------------------------------------
// Dispatcher: the in-process handler, the verb table and the verb workers.

const char* const TIPCDataModule::VerbTable[TIPCDataModule::kVerbCount] = {
    "get",  "post", "put",  "delete", "patch",  "merge",  "propfind",
    "proppatch", "mkcol", "copy", "move", "lock", "unlock", "report"};

// Exact, case-sensitive match against the lower-case table, so "GET" is not a verb here.
bool TIPCDataModule::IsVerb(const std::string& methode) {
  for (const char* verb : VerbTable)
    if (methode == verb) return true;
  return false;
}

// Characters that Windows-1252 lacks are lost in this conversion.
std::string TIPCDataModule::ReadAnsi(IMessageData* message, std::u16string_view name) {
  return Cp1252FromUtf16(message->GetData().ReadString(name));
}

void TIPCDataModule::WriteAnsi(IMessageData* message, std::u16string_view name, const std::string& value) {
  message->GetData().WriteString(name, Cp1252ToUtf16(value));
}

void TIPCDataModule::RunRequestFrame(IMessageData* request, IMessageData* response, const TDispatch& dispatch) {
  // The ID is copied first so the response matches its request even when dispatch raises.
  response->SetID(request->GetID());
  TFrameResult out;
  auto writeOut = [&] {
    WriteAnsi(response, u"data", out.Data);
    response->GetData().WriteInteger(u"result", out.Result);
    WriteAnsi(response, u"errormessage", out.ErrorMessage);
    // Read by callers that must not repeat a request that may have been carried out.
    response->GetData().WriteInteger(u"transport", TransportToWire(out.Facts.Transport));
    response->GetData().WriteInteger(u"retryafter", out.Facts.RetryAfterSeconds);
  };
  try {
    const std::string methode = ReadAnsi(request, u"methode");
    const std::string url = ReadAnsi(request, u"url");
    dispatch(methode, url, out);
  } catch (...) {
    writeOut();
    throw;
  }
  writeOut();
}

void TIPCDataModule::ExecuteLocalRequest(IMessageData* request, IMessageData* response) {
  // This route offers no file output and no terminate, running or plugin methods. Any other verb
  // from the table goes to GeneralVerbWorker.
  RunRequestFrame(request, response, [request](const std::string& methode, const std::string& url, TFrameResult& out) {
    if (DispatchDataVerb(methode, url, request, out)) {
      // get, post, put, patch, merge or delete
    } else {
      try {
        // Raised and caught right here, so an unknown method reaches the caller as error text, not
        // as an exception.
        if (!IsVerb(methode)) throw Exception("Methode " + methode + " nicht vorhanden");
        const std::string content = ReadAnsi(request, u"content");
        std::string verb = methode;
        // GeneralVerbWorker compares against upper-case names, so "propfind" becomes "PROPFIND".
        // The data verbs never get here because DispatchDataVerb claims them first.
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.Result = GeneralVerbWorker(verb, url, request, content, out.Data, out.ErrorMessage, &out.Facts);
      } catch (const std::exception& e) {
        out.ErrorMessage = e.what();
      }
    }
  });
}

// Returns false for any other method without touching out, so the caller can try its own methods.
bool TIPCDataModule::DispatchDataVerb(const std::string& methode, const std::string& url, IMessageData* request,
                                      TFrameResult& out) {
  if (methode == "get") {
    out.Result = GetWorker(url, request, out.Data, out.ErrorMessage, nullptr, &out.Facts);
  } else if (methode == "post" || methode == "put" || methode == "patch" || methode == "merge") {
    const std::string content = ReadAnsi(request, u"content");
    if (methode == "post") out.Result = PostWorker(url, request, content, out.Data, out.ErrorMessage, &out.Facts);
    else if (methode == "put") out.Result = PutWorker(url, request, content, out.Data, out.ErrorMessage, &out.Facts);
    else if (methode == "patch") out.Result = PatchWorker(url, request, content, out.Data, out.ErrorMessage, &out.Facts);
    else out.Result = MergeWorker(url, request, content, out.Data, out.ErrorMessage, &out.Facts);
  } else if (methode == "delete") {
    out.Result = DeleteWorker(url, request, out.Data, out.ErrorMessage, &out.Facts);
  } else {
    return false;
  }
  return true;
}

TIPCDataModule::TRequestHeaders TIPCDataModule::ReadRequestHeaders(IMessageData* request) {
  TRequestHeaders out;
  out.Accept = ReadAnsi(request, u"accept");
  // An absent or empty accept value defaults to application/json, and so does contenttype below.
  if (out.Accept.empty()) out.Accept = "application/json";
  out.ContentType = ReadAnsi(request, u"contenttype");
  if (out.ContentType.empty()) out.ContentType = "application/json";
  TStringList headers;
  // One header per line. "X=a=b" gives name "X" and value "a=b". A line without "=" becomes a
  // header with an empty name and the whole line as its value.
  headers.SetText(ReadAnsi(request, u"headers"));
  for (const std::string& line : headers.Strings) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      out.Lines.emplace_back(std::string(), line);
    } else {
      // The value keeps every "=" after the first, as a Base64 credential needs.
      out.Lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return out;
}

int32_t TIPCDataModule::RunWorker(const std::string& url, IMessageData* request, const TVerbCall& call,
                                  std::string& data, std::string& errorMessage, TExchangeFacts* facts) {
  // -1 means "no status". It stays when anything other than EHTTPError is raised.
  int32_t result = -1;
  bool answered = false;
  ::SetLastError(0);
  TExchangeFacts noted;
  try {
    // Each call gets its own client and connection, so no header, flag or status carries over
    // between requests.
    TRestClient client;
    // However the exchange ends, what became of the request is noted from the connection.
    struct NoteFacts {
      const TRestClient& Client;
      const bool& Answered;
      TExchangeFacts& Out;
      ~NoteFacts() {
        IHttpConnection* c = Client.Connection();
        // Answered wins. Otherwise, a request the connection reports as sent gives
        // NoCompleteAnswer, and anything else gives NotSent. A retry delay is read only for an
        // answered request and is -1 otherwise.
        Out.Transport = Answered ? TTransportOutcome::Answered
                        : Client.RequestSent() ? TTransportOutcome::NoCompleteAnswer
                                               : TTransportOutcome::NotSent;
        Out.RetryAfterSeconds = c && Answered ? c->GetRetryAfterSeconds() : -1;
      }
    } noteFacts{client, answered, noted};
    client.SetConnectionType(hctWinInet);
    if (IHttpConnection* c = client.Connection()) c->SetTimeBudgetMs(request->GetData().ReadCardinal(u"timeoutms"));
    TResource& resource = client.Resource(url);

    const TRequestHeaders requestHeaders = ReadRequestHeaders(request);
    resource.Accept(requestHeaders.Accept);
    resource.ContentType(requestHeaders.ContentType);
    for (const auto& [name, value] : requestHeaders.Lines) resource.Header(name, value);
    // Set once the connection exists, so the value reaches it. A value of 0 equals the initial
    // field and is skipped.
    client.SetSpecialFlags(request->GetData().ReadCardinal(u"specialflags"));

    try {
      data = call(resource);
      // On success the status comes from the connection, for example 200 or 204. On EHTTPError the
      // body becomes data and the "HTTP Error: 404" style text becomes errorMessage.
      result = client.ResponseCode();
    } catch (const EHTTPError& e) {
      data = e.ErrorMessage;
      result = e.ErrorCode;
      errorMessage = e.what();
    }
    // A status with its whole body: the REST client raised nothing but the status itself.
    answered = result > 0;
    if (result == 0) {
      // The server closed the connection without a status line, and WinInet reported no error of its own.
      // Without this the caller would get neither a status nor a text, and the user an empty error strip.
      result = -1;
      data.clear();
      errorMessage = EInetException::FromCode(ERROR_HTTP_INVALID_SERVER_RESPONSE).what();
    }
  } catch (const std::exception& e) {
    errorMessage = e.what();
    data.clear();
  } catch (...) {
    errorMessage = "Unbekannter Fehler";
    data.clear();
  }
  // noted is complete here on every path, because NoteFacts wrote it when the inner scope ended.
  if (facts) *facts = noted;
  return result;
}

int32_t TIPCDataModule::GetWorker(const std::string& url, IMessageData* request, std::string& data,
                                  std::string& errorMessage, const TResponseHandler* responseHandler,
                                  TExchangeFacts* facts) {
  return RunWorker(
      url, request,
      [responseHandler](TResource& r) {
        // With a handler the body goes to the handler, so the text returned is empty.
        if (responseHandler) {
          r.Get(*responseHandler);
          return std::string();
        }
        return r.Get();
      },
      data, errorMessage, facts);
}

int32_t TIPCDataModule::PostWorker(const std::string& url, IMessageData* request, const std::string& content,
                                   std::string& data, std::string& errorMessage, TExchangeFacts* facts) {
  return RunWorker(url, request, [&](TResource& r) { return r.Post(content); }, data, errorMessage, facts);
}

int32_t TIPCDataModule::PutWorker(const std::string& url, IMessageData* request, const std::string& content,
                                  std::string& data, std::string& errorMessage, TExchangeFacts* facts) {
  return RunWorker(url, request, [&](TResource& r) { return r.Put(content); }, data, errorMessage, facts);
}

int32_t TIPCDataModule::PatchWorker(const std::string& url, IMessageData* request, const std::string& content,
                                    std::string& data, std::string& errorMessage, TExchangeFacts* facts) {
  return RunWorker(url, request, [&](TResource& r) { return r.Patch(content); }, data, errorMessage, facts);
}

int32_t TIPCDataModule::MergeWorker(const std::string& url, IMessageData* request, const std::string& content,
                                    std::string& data, std::string& errorMessage, TExchangeFacts* facts) {
  return RunWorker(url, request, [&](TResource& r) { return r.Merge(content); }, data, errorMessage, facts);
}

int32_t TIPCDataModule::DeleteWorker(const std::string& url, IMessageData* request, std::string& data,
                                     std::string& errorMessage, TExchangeFacts* facts) {
  // The decoded body is discarded, so data stays empty unless an EHTTPError supplies the error
  // body.
  return RunWorker(
      url, request,
      [](TResource& r) {
        r.Delete();
        return std::string();
      },
      data, errorMessage, facts);
}

// verb must be upper case. Any other value raises inside RunWorker's try and comes back as an
// error text with result -1.
int32_t TIPCDataModule::GeneralVerbWorker(const std::string& verb, const std::string& url, IMessageData* request,
                                          const std::string& content, std::string& data,
                                          std::string& errorMessage, TExchangeFacts* facts) {
  return RunWorker(
      url, request,
      [&](TResource& r) -> std::string {
        if (verb == "PROPFIND") return r.Propfind(content);
        if (verb == "PROPPATCH") return r.Proppatch(content);
        if (verb == "MKCOL") return r.Mkcol(content);
        if (verb == "COPY") return r.Copy(content);
        if (verb == "MOVE") return r.Move(content);
        if (verb == "LOCK") return r.Lock(content);
        if (verb == "UNLOCK") return r.Unlock(content);
        if (verb == "REPORT") return r.Report(content);
        throw Exception("Methode " + verb + " nicht vorhanden");
      },
      data, errorMessage, facts);
}
