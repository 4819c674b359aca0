// A small REST client: a TResource collects one request (URL, media types, headers, body), a verb call
// runs it once over the client's connection, decodes the body to 8-bit text and turns an error status
// into EHTTPError. A resource lives from Resource() until its one verb call, which frees it also when the
// call fails, so nothing of a request can leak into the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "request/HttpConnectionWinInet.h"
#include "util/Exceptions.h"

enum THttpConnectionType { hctUnknown, hctIndy, hctWinHttp, hctWinInet, hctCustom };

const char* HttpConnectionTypeName(THttpConnectionType kind);

// The server answered with a status of 400 or more. ErrorMessage holds the body text it sent.
class EHTTPError : public Exception {
 public:
  EHTTPError(const std::string& message, int errorCode, const std::string& errorMessage)
      : Exception(message), ErrorCode(errorCode), ErrorMessage(errorMessage) {}
  int ErrorCode;
  std::string ErrorMessage;
};

class ERestClientException : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidHttpConnectionConfiguration : public ERestClientException {
 public:
  using ERestClientException::ERestClientException;
};
class ECustomCreateConnectionException : public ERestClientException {
 public:
  using ERestClientException::ERestClientException;
};
class EInactiveConnection : public ERestClientException {
 public:
  using ERestClientException::ERestClientException;
};

// Decodes bytes as UTF-8 and converts them to the process's 8-bit code page ("?" for characters it cannot
// show). Bytes that are not well-formed UTF-8 (RFC 3629: no overlong forms, surrogates, stray or missing
// continuation bytes, lead bytes C0, C1 or F5-FF) give an empty result.
std::string Utf8BytesToAnsi(const std::string& bytes);
// The text of a response body as 8-bit Windows-1252 text: decoded in the charset its Content-Type declares,
// else as UTF-8 when valid, else as Windows-1252 (DecodeAnswerText); "?" for characters Windows-1252 lacks.
std::string ResponseBytesToText(const std::string& bytes, const std::string& contentType = std::string());

// Receives the response body after the exchange, positioned at its end, before the status check.
using TResponseHandler = std::function<void(TBodyStream& body)>;

class TRestClient;

class TResource {
 public:
  TResource(TRestClient* client, const std::string& url);
  TResource(const TResource&) = delete;
  TResource& operator=(const TResource&) = delete;

  TResource& Accept(const std::string& types);
  TResource& ContentType(const std::string& type);
  TResource& Header(const std::string& name, const std::string& value);

  // Each verb runs the request once; the resource is freed afterwards, also when the call raises.
  std::string Get();
  void Get(const TResponseHandler& handler);
  std::string Post(const std::string& content);
  std::string Put(const std::string& content);
  std::string Patch(const std::string& content);
  std::string Merge(const std::string& content);
  void Delete();
  std::string Propfind(const std::string& content);
  std::string Proppatch(const std::string& content);
  std::string Mkcol(const std::string& content);
  std::string Copy(const std::string& content);
  std::string Move(const std::string& content);
  std::string Lock(const std::string& content);
  std::string Unlock(const std::string& content);
  std::string Report(const std::string& content);

  const std::string& URL() const { return FURL; }
  const std::string& AcceptTypes() const { return FAcceptTypes; }
  const std::string& ContentTypeValue() const { return FContentType; }
  const std::vector<std::string>& Headers() const { return FHeaders; }
  const std::string& AcceptedLanguages() const { return FAcceptedLanguages; }
  TBodyStream& Content() { return FContent; }

 private:
  std::string RunWithBody(const std::string& verb, const std::string& content);

  TRestClient* FClient;
  std::string FURL;
  std::string FAcceptTypes;
  TBodyStream FContent;
  std::string FContentType;
  std::vector<std::string> FHeaders;
  std::string FAcceptedLanguages;
};

class TRestClient {
 public:
  using TCustomCreateConnection =
      std::function<std::shared_ptr<IHttpConnection>(TRestClient& sender, THttpConnectionType kind)>;

  explicit TRestClient(void* owner = nullptr);
  ~TRestClient();
  TRestClient(const TRestClient&) = delete;
  TRestClient& operator=(const TRestClient&) = delete;

  THttpConnectionType ConnectionType() const { return FConnectionType; }
  // Makes the connection anew when the kind changes.
  void SetConnectionType(THttpConnectionType kind);

  bool EnabledCompression() const { return FEnabledCompression; }
  void SetEnabledCompression(bool value) { FEnabledCompression = value; }

  uint32_t SpecialFlags() const { return FSpecialFlags; }
  // Reaches only a connection that exists already; a connection made later starts at 0.
  void SetSpecialFlags(uint32_t value);

  TCustomCreateConnection OnCustomCreateConnection;
  std::string Name;  // the component's name, used in EInactiveConnection's text

  TResource& Resource(const std::string& url);
  int ResponseCode() const;
  IHttpConnection* Connection() const { return FConnection.get(); }
  // Whether the last request may have reached the server (false without a connection).
  bool RequestSent() const { return FConnection && FConnection->GetRequestSent(); }
  size_t PendingResources() const { return FResources.size(); }

  // Runs resource once with verb and frees it. text gets the decoded body unless handler takes the stream.
  void DoRequest(const std::string& verb, TResource& resource, std::string& text,
                 const TResponseHandler* handler = nullptr);

 private:
  void RemoveResource(TResource& resource);

  std::shared_ptr<IHttpConnection> FConnection;
  std::vector<std::unique_ptr<TResource>> FResources;
  THttpConnectionType FConnectionType = hctUnknown;
  bool FEnabledCompression = true;
  uint32_t FSpecialFlags = 0;
};

// Makes the connection for a kind; only WinInet is built into this program.
class THttpConnectionFactory {
 public:
  static std::shared_ptr<IHttpConnection> CreateConnection(THttpConnectionType kind);
};
