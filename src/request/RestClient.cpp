/*
 * Implements the request path: the TResource setters only collect state, each verb method hands
 * the resource to TRestClient::DoRequest, and DoRequest copies that state onto the client's one
 * connection, rewinds the body, dispatches on the verb string, decodes the answer and checks the
 * status. The client owns every resource in FResources, and DoRequest erases the one it ran
 * through a scope guard, so a TResource reference must not be touched after its verb call. The
 * connection comes from SetConnectionType, either from THttpConnectionFactory or from the
 * custom-creation callback. DoRequest and ResponseCode raise EInactiveConnection until a
 * connection exists.
 */
#include "request/RestClient.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "util/UTextCoding.h"

// Gives each enumerator its own identifier for error texts. The trailing return covers a value
// outside the enum, which no case matches.
const char* HttpConnectionTypeName(THttpConnectionType kind) {
  switch (kind) {
    case hctUnknown: return "hctUnknown";
    case hctIndy: return "hctIndy";
    case hctWinHttp: return "hctWinHttp";
    case hctWinInet: return "hctWinInet";
    case hctCustom: return "hctCustom";
  }
  return "hctUnknown";
}

std::string Utf8BytesToAnsi(const std::string& bytes) {
  // Only well-formed UTF-8 (RFC 3629) is taken as UTF-8: an overlong form would smuggle in characters
  // (C0 80 is a NUL) and a Windows-1252 answer is practically never well-formed UTF-8.
  if (!IsValidUtf8(bytes)) return std::string();
  const std::u16string decoded = Utf8ToUtf16(bytes);
  // A character beyond U+FFFF (emoji and the like) has no place in the 8-bit code page: its surrogate pair
  // becomes one "?".
  std::wstring wide;
  wide.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    const char16_t u = decoded[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      wide.push_back(L'?');
      ++i;  // the low half; a well-formed decoding always has one
    } else {
      // Every other unit is a character of the Basic Multilingual Plane and maps one-to-one onto
      // the 16-bit wchar_t of Windows.
      wide.push_back(static_cast<wchar_t>(u));
    }
  }
  // WideCharToMultiByte fails on a length of 0, so empty input returns here rather than through
  // the size query's error path.
  if (wide.empty()) return std::string();
  const int wlen = static_cast<int>(wide.size());
  // The first call, with no buffer, only returns the byte count needed. WC_NO_BEST_FIT_CHARS stops
  // the conversion from swapping in look-alike characters, so anything the code page lacks becomes
  // the "?" default character instead.
  const int len = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wlen, nullptr, 0, "?", nullptr);
  if (len <= 0) return std::string();
  // The second call fills a buffer sized by the first call. Because the length is given
  // explicitly, no terminating NUL is written into out.
  std::string out(static_cast<size_t>(len), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wlen, out.data(), len, "?", nullptr);
  return out;
}

std::string ResponseBytesToText(const std::string& bytes, const std::string& contentType) {
  // Read in the answer's own charset, then held as the program's Windows-1252 text (by our own table, not
  // the machine's code page, so the window shows the same on every machine): "?" for what it lacks.
  return Cp1252FromUtf16(DecodeAnswerText(bytes, contentType));
}

// ---------------------------------------------------------------------------------------------------

TResource::TResource(TRestClient* client, const std::string& url) : FClient(client), FURL(url) {}

// Calls accumulate: Accept("application/json") followed by Accept("text/plain") yields
// "application/json,text/plain".
TResource& TResource::Accept(const std::string& types) {
  if (FAcceptTypes.empty()) {
    FAcceptTypes = types;
  } else {
    FAcceptTypes += "," + types;
  }
  return *this;
}

// Unlike Accept, a second call replaces the earlier value.
TResource& TResource::ContentType(const std::string& type) {
  FContentType = type;
  return *this;
}

// Stored as one "name=value" string per call. Repeating a name adds a second entry rather than
// replacing the first.
TResource& TResource::Header(const std::string& name, const std::string& value) {
  FHeaders.push_back(name + "=" + value);
  return *this;
}

// The verb calls end with the resource freed by DoRequest; they touch no member afterwards.
std::string TResource::Get() {
  std::string text;
  FClient->DoRequest("GET", *this, text);
  return text;
}

// With a handler, text stays empty and the body reaches only the handler.
void TResource::Get(const TResponseHandler& handler) {
  std::string text;
  FClient->DoRequest("GET", *this, text, &handler);
}

// The body stream ends up holding exactly content. DoRequest rewinds it before sending.
std::string TResource::RunWithBody(const std::string& verb, const std::string& content) {
  FContent.Clear();
  FContent.Write(content.data(), content.size());
  std::string text;
  FClient->DoRequest(verb, *this, text);
  return text;
}

std::string TResource::Post(const std::string& content) { return RunWithBody("POST", content); }
std::string TResource::Put(const std::string& content) { return RunWithBody("PUT", content); }
std::string TResource::Patch(const std::string& content) { return RunWithBody("PATCH", content); }
std::string TResource::Merge(const std::string& content) { return RunWithBody("MERGE", content); }
std::string TResource::Propfind(const std::string& content) { return RunWithBody("PROPFIND", content); }
std::string TResource::Proppatch(const std::string& content) { return RunWithBody("PROPPATCH", content); }
std::string TResource::Mkcol(const std::string& content) { return RunWithBody("MKCOL", content); }
std::string TResource::Copy(const std::string& content) { return RunWithBody("COPY", content); }
std::string TResource::Move(const std::string& content) { return RunWithBody("MOVE", content); }
std::string TResource::Lock(const std::string& content) { return RunWithBody("LOCK", content); }
std::string TResource::Unlock(const std::string& content) { return RunWithBody("UNLOCK", content); }
std::string TResource::Report(const std::string& content) { return RunWithBody("REPORT", content); }

// The decoded text is thrown away. Only the status check matters here, and it raises EHTTPError
// for 400 and above.
void TResource::Delete() {
  std::string text;
  FClient->DoRequest("DELETE", *this, text);
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<IHttpConnection> THttpConnectionFactory::CreateConnection(THttpConnectionType kind) {
  // Indy and WinHTTP get their own texts. Any other kind except WinInet, hctUnknown and hctCustom
  // included, gets a generic message naming the kind.
  switch (kind) {
    case hctWinInet:
      return std::make_shared<THttpConnectionWinInet>();
    case hctIndy:
      throw Exception("Indy not supported. If do you have an indy installation, enable USE_INDY compiler directive.");
    case hctWinHttp:
      throw Exception("WinHTTP not supported. If do you run under windows, enable USE_WIN_HTTP compiler directive.");
    default: {
      std::string text = "Connection Type \"";
      text += HttpConnectionTypeName(kind);
      text += "\" is not supported.";
      throw Exception(text);
    }
  }
}

TRestClient::TRestClient(void*) {}

TRestClient::~TRestClient() = default;

void TRestClient::SetConnectionType(THttpConnectionType kind) {
  // FConnectionType starts as hctUnknown, so setting hctUnknown on a fresh client returns here and
  // leaves FConnection null.
  if (kind == FConnectionType) return;
  // The kind is stored before the connection is made. If creation raises, ConnectionType already
  // reports the new kind while FConnection still holds the previous connection, or none.
  FConnectionType = kind;
  if (kind == hctCustom) {
    if (!OnCustomCreateConnection)
      throw EInvalidHttpConnectionConfiguration(
          "ConnectionType is set to Custom but OnCustomCreateConnection event is not implemented.");
    std::shared_ptr<IHttpConnection> made = OnCustomCreateConnection(*this, kind);
    if (!made) throw ECustomCreateConnectionException("HttpConnection not supplied by OnCustomCreateConnection");
    FConnection = std::move(made);
  } else {
    FConnection = THttpConnectionFactory::CreateConnection(kind);
    // Compression is handed over only when the factory makes the connection. A custom connection
    // keeps its own setting, and a later SetEnabledCompression only changes the field.
    FConnection->SetEnabledCompression(FEnabledCompression);
  }
}

void TRestClient::SetSpecialFlags(uint32_t value) {
  if (value == FSpecialFlags) return;
  FSpecialFlags = value;
  if (FConnection) FConnection->SetSpecialFlags(value);
}

TResource& TRestClient::Resource(const std::string& url) {
  // Each call adds a new owned resource. The returned reference stays valid while the vector
  // grows, because unique_ptr keeps the object at a fixed address.
  FResources.push_back(std::make_unique<TResource>(this, url));
  return *FResources.back();
}

int TRestClient::ResponseCode() const {
  if (!FConnection) throw EInactiveConnection(Name + ": Connection is not active.");
  return FConnection->GetResponseCode();
}

// Matches by address. A resource that is no longer in the list is ignored.
void TRestClient::RemoveResource(TResource& resource) {
  auto it = std::find_if(FResources.begin(), FResources.end(),
                         [&](const std::unique_ptr<TResource>& r) { return r.get() == &resource; });
  if (it != FResources.end()) FResources.erase(it);
}

void TRestClient::DoRequest(const std::string& verb, TResource& resource, std::string& text,
                            const TResponseHandler* handler) {
  // The resource goes away however this call ends.
  struct RemoveOnExit {
    TRestClient* client;
    TResource* resource;
    ~RemoveOnExit() { client->RemoveResource(*resource); }
  } removeOnExit{this, &resource};

  if (!FConnection) throw EInactiveConnection(Name + ": Connection is not active.");

  TBodyStream response;
  // The connection outlives each request, so every setter is applied on each call and overwrites
  // whatever the previous resource left. Nothing in TResource writes AcceptedLanguages.
  FConnection->SetAcceptTypes(resource.AcceptTypes())
      .SetContentTypes(resource.ContentTypeValue())
      .SetHeaders(resource.Headers())
      .SetAcceptedLanguages(resource.AcceptedLanguages());

  const std::string url = resource.URL();
  TBodyStream& content = resource.Content();
  // Rewinds so the connection reads the body from its first byte.
  content.Position = 0;

  // Verbs are compared exactly, in the upper case TResource passes. DELETE hands over the body as
  // its only stream, so no response body is collected for it.
  if (verb == "GET") FConnection->Get(url, &response);
  else if (verb == "POST") FConnection->Post(url, &content, &response);
  else if (verb == "PUT") FConnection->Put(url, &content, &response);
  else if (verb == "PATCH") FConnection->Patch(url, &content, &response);
  else if (verb == "MERGE") FConnection->Merge(url, &content, &response);
  else if (verb == "DELETE") FConnection->Delete(url, &content);
  else if (verb == "PROPFIND") FConnection->Propfind(url, &content, &response);
  else if (verb == "PROPPATCH") FConnection->Proppatch(url, &content, &response);
  else if (verb == "MKCOL") FConnection->Mkcol(url, &content, &response);
  else if (verb == "COPY") FConnection->Copy(url, &content, &response);
  else if (verb == "MOVE") FConnection->Move(url, &content, &response);
  else if (verb == "LOCK") FConnection->Lock(url, &content, &response);
  else if (verb == "UNLOCK") FConnection->Unlock(url, &content, &response);
  else if (verb == "REPORT") FConnection->Report(url, &content, &response);
  else throw ERestClientException("Unknown verb " + verb);

  // With a handler, text stays empty, so an EHTTPError raised below carries an empty ErrorMessage.
  if (handler) {
    (*handler)(response);
  } else {
    text = ResponseBytesToText(response.Bytes, FConnection->GetResponseContentType());
  }

  // The status is checked only after the body has been handled. For example, 404 raises "HTTP
  // Error: 404" with ErrorCode 404 and the decoded body as ErrorMessage. Any status up to 399,
  // including 0, returns normally.
  const int code = FConnection->GetResponseCode();
  if (code > 399) {
    // 64 bytes hold "HTTP Error: " plus any int.
    char message[64];
    std::snprintf(message, sizeof message, "HTTP Error: %d", code);
    throw EHTTPError(message, code, text);
  }
}
