#include "request/HttpConnectionWinInet.h"

#include "util/ULazyDll.h"

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Owns one WinInet handle and closes it through the connection's entry points.
class ScopedInternetHandle {
 public:
  ScopedInternetHandle(const TWinInetApi& api, HINTERNET h) noexcept : api_(api), h_(h) {}
  ~ScopedInternetHandle() {
    if (h_) api_.CloseHandle(h_);
  }
  ScopedInternetHandle(const ScopedInternetHandle&) = delete;
  ScopedInternetHandle& operator=(const ScopedInternetHandle&) = delete;
  HINTERNET get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  const TWinInetApi& api_;
  HINTERNET h_;
};

// The request handles of the exchanges running now, for CancelActiveExchanges. A handle closed there is
// marked, so that its exchange does not close it a second time (the value could already name another
// exchange's handle by then). The list is never destroyed: a worker may still end its exchange while the
// process exits.
struct RunningExchange {
  HINTERNET Request;
  const TWinInetApi* Api;
  bool Closed;
};
std::mutex& RunningLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<RunningExchange*>& Running() {
  static auto* list = new std::vector<RunningExchange*>;
  return *list;
}

// Registers the request handle for the exchange's lifetime and closes it at the end, unless a cancel
// closed it already.
class RequestHandleGuard {
 public:
  RequestHandleGuard(const TWinInetApi& api, HINTERNET h) : entry_{h, &api, false} {
    if (!h) return;
    std::lock_guard<std::mutex> lock(RunningLock());
    Running().push_back(&entry_);
  }
  ~RequestHandleGuard() {
    if (!entry_.Request) return;
    bool closed;
    {
      std::lock_guard<std::mutex> lock(RunningLock());
      auto& list = Running();
      list.erase(std::remove(list.begin(), list.end(), &entry_), list.end());
      closed = entry_.Closed;
    }
    if (!closed) entry_.Api->CloseHandle(entry_.Request);
  }
  RequestHandleGuard(const RequestHandleGuard&) = delete;
  RequestHandleGuard& operator=(const RequestHandleGuard&) = delete;
  HINTERNET get() const noexcept { return entry_.Request; }
  explicit operator bool() const noexcept { return entry_.Request != nullptr; }

 private:
  RunningExchange entry_;
};

// What the progress reports of one exchange told: the request began to leave this machine.
struct ExchangeProgress {
  std::atomic<bool> Sending{false};
};

void CALLBACK OnInternetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (!context) return;
  if (status == INTERNET_STATUS_SENDING_REQUEST || status == INTERNET_STATUS_REQUEST_SENT)
    reinterpret_cast<ExchangeProgress*>(context)->Sending = true;
}

// Failures of HttpSendRequest after which the gateway cannot have read the request: the name was not
// found, no connection came about, or the TLS handshake failed before a byte of the request was sent.
bool FailedBeforeSending(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return true;
    default:
      return false;
  }
}

// Always fetched anew, never redirected or authenticated by WinInet on its own (each would send the request
// a second time).
constexpr DWORD kRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_RAW_DATA | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_AUTH;
constexpr DWORD kReadPiece = 4096;

void AddHeader(const TWinInetApi& api, HINTERNET request, const std::string& name, const std::string& value) {
  const std::string line = name + ": " + value;
  // A line WinInet refuses (an empty name, say) is left out; the request still goes out.
  api.AddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()), HTTP_ADDREQ_FLAG_ADD);
}

// The time left until deadline (0: none) as a WinInet time-out: at most the connection's own, at least
// kInetMinTimeoutMs.
DWORD ClippedTimeout(DWORD own, ULONGLONG deadline) {
  if (deadline == 0) return own;
  const ULONGLONG now = GetTickCount64();
  const ULONGLONG left = deadline > now ? deadline - now : 0;
  return static_cast<DWORD>(std::max<ULONGLONG>(kInetMinTimeoutMs, std::min<ULONGLONG>(own, left)));
}

// "Retry-After: 120" as seconds; -1 when absent or given as a date (which no gateway uses).
int RetryAfterSeconds(const TWinInetApi& api, HINTERNET request) {
  char value[32] = {};
  DWORD size = sizeof value - 1;
  if (!api.QueryInfo(request, HTTP_QUERY_RETRY_AFTER, value, &size, nullptr)) return -1;
  value[std::min<DWORD>(size, sizeof value - 1)] = '\0';
  int seconds = 0;
  const char* p = value;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return -1;
  for (; *p >= '0' && *p <= '9'; ++p) seconds = std::min(seconds * 10 + (*p - '0'), 1000000);
  return seconds;
}

}  // namespace

void CancelActiveExchanges() {
  std::lock_guard<std::mutex> lock(RunningLock());
  for (RunningExchange* e : Running()) {
    if (e->Closed) continue;
    e->Closed = true;
    e->Api->CloseHandle(e->Request);
  }
}

const TWinInetApi& WinInetApi() {
  // WinInet is loaded with the first exchange rather than imported: the program starts faster, and a
  // window that never sends never loads it.
#define SMS_WININET(name) LoadSystemFunction<decltype(&::name)>("wininet.dll", #name)
  static const TWinInetApi api = {SMS_WININET(InternetCrackUrlA),    SMS_WININET(InternetOpenA),
                                  SMS_WININET(InternetConnectA),     SMS_WININET(HttpOpenRequestA),
                                  SMS_WININET(HttpAddRequestHeadersA), SMS_WININET(InternetSetOptionA),
                                  SMS_WININET(InternetQueryOptionA), SMS_WININET(HttpSendRequestA),
                                  SMS_WININET(HttpQueryInfoA),       SMS_WININET(InternetReadFile),
                                  SMS_WININET(InternetCloseHandle),  SMS_WININET(InternetSetStatusCallbackA)};
#undef SMS_WININET
  if (!api.CrackUrl || !api.Open || !api.Connect || !api.OpenRequest || !api.AddRequestHeaders || !api.SetOption ||
      !api.QueryOption || !api.SendRequest || !api.QueryInfo || !api.ReadFile || !api.CloseHandle)
    throw Exception("wininet.dll ist nicht verfügbar");
  return api;
}

void TBodyStream::Write(const void* data, size_t count) {
  if (count == 0) return;
  if (Position > Bytes.size()) Bytes.resize(Position);
  const size_t overlap = std::min(count, Bytes.size() - Position);
  Bytes.replace(Position, overlap, static_cast<const char*>(data), count);
  Position += count;
}

std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  DWORD len = 0;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
    if (HMODULE wininet = ::GetModuleHandleA("wininet.dll")) {
      len = ::FormatMessageA(flags | FORMAT_MESSAGE_FROM_HMODULE, wininet, code, 0,
                             reinterpret_cast<char*>(&buffer), 0, nullptr);
    }
  }
  if (len == 0) {
    if (buffer) ::LocalFree(buffer);
    buffer = nullptr;
    len = ::FormatMessageA(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, reinterpret_cast<char*>(&buffer),
                           0, nullptr);
  }
  std::string text;
  if (len != 0 && buffer) text.assign(buffer, len);
  if (buffer) ::LocalFree(buffer);
  // Message table entries end in a line break and often a full stop; the text is embedded in "%s (%d)".
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

EInetException EInetException::FromCode(DWORD code) {
  const std::string text = SystemErrorText(code);
  char buf[64];
  std::snprintf(buf, sizeof buf, " (%d)", static_cast<int>(code));
  return EInetException(text + buf, static_cast<int>(code));
}

EInetException EInetException::FromLastError() { return FromCode(::GetLastError()); }

IHttpConnection& THttpConnectionWinInet::SetAcceptTypes(const std::string& acceptTypes) {
  FAcceptTypes = acceptTypes;
  return *this;
}
IHttpConnection& THttpConnectionWinInet::SetContentTypes(const std::string& contentType) {
  FContentType = contentType;
  return *this;
}
IHttpConnection& THttpConnectionWinInet::SetAcceptedLanguages(const std::string& languages) {
  FAcceptedLanguages = languages;
  return *this;
}
IHttpConnection& THttpConnectionWinInet::SetHeaders(const std::vector<std::string>& headers) {
  FHeaders = headers;
  return *this;
}

void THttpConnectionWinInet::Get(const std::string& url, TBodyStream* response) {
  DoRequest("GET", url, response, nullptr);
}
void THttpConnectionWinInet::Post(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("POST", url, response, content);
}
void THttpConnectionWinInet::Put(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("PUT", url, response, content);
}
void THttpConnectionWinInet::Patch(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("PATCH", url, response, content);
}
void THttpConnectionWinInet::Merge(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("MERGE", url, response, content);
}
void THttpConnectionWinInet::Delete(const std::string& url, TBodyStream* content) {
  DoRequest("DELETE", url, nullptr, content);
}
void THttpConnectionWinInet::Propfind(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("PROPFIND", url, response, content);
}
void THttpConnectionWinInet::Proppatch(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("PROPPATCH", url, response, content);
}
void THttpConnectionWinInet::Mkcol(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("MKCOL", url, response, content);
}
void THttpConnectionWinInet::Copy(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("COPY", url, response, content);
}
void THttpConnectionWinInet::Move(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("MOVE", url, response, content);
}
void THttpConnectionWinInet::Lock(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("LOCK", url, response, content);
}
void THttpConnectionWinInet::Unlock(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("UNLOCK", url, response, content);
}
void THttpConnectionWinInet::Report(const std::string& url, TBodyStream* content, TBodyStream* response) {
  DoRequest("REPORT", url, response, content);
}

void THttpConnectionWinInet::DoRequest(const std::string& verb, const std::string& url, TBodyStream* response,
                                       TBodyStream* content) {
  const TWinInetApi& api = *Api;
  FResponseCode = 0;
  FResponseContentType.clear();
  FRequestSent = false;
  FRetryAfterSeconds = -1;
  const ULONGLONG deadline = FTimeBudgetMs != 0 ? GetTickCount64() + FTimeBudgetMs : 0;
  // Declared before the handles: WinInet may still report progress while they close.
  ExchangeProgress progress;
  const bool watchProgress = api.SetStatusCallback != nullptr;
  DWORD securityFlags = 0;
  DWORD flags = kRequestFlags;
  if (FSpecialFlags != 0) flags |= FSpecialFlags;

  const char* body = nullptr;
  DWORD bodyLength = 0;
  if (content && content->Size() > 0) {
    body = content->Bytes.data();
    bodyLength = static_cast<DWORD>(content->Size());
  }

  // Null pointers with non-zero lengths: the parts come back as positions inside the URL text.
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = 1;
  parts.dwHostNameLength = 1;
  parts.dwUserNameLength = 1;
  parts.dwPasswordLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!api.CrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) throw EInetException::FromLastError();

  const std::string host =
      parts.lpszHostName ? std::string(parts.lpszHostName, parts.dwHostNameLength) : std::string();
  // The object name runs from the start of the path to the end of the URL: path, query and anything after.
  std::string objectName;
  if (parts.lpszUrlPath) {
    objectName = url.substr(static_cast<size_t>(parts.lpszUrlPath - url.c_str()));
  } else if (parts.lpszExtraInfo) {
    objectName = url.substr(static_cast<size_t>(parts.lpszExtraInfo - url.c_str()));
  }

  ScopedInternetHandle internet(
      api, api.Open("Korvane Client", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0));
  if (!internet) throw EInetException::FromLastError();
  if (watchProgress) api.SetStatusCallback(internet.get(), &OnInternetStatus);

  ScopedInternetHandle connection(
      api, api.Connect(internet.get(), host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) throw EInetException::FromLastError();

  if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
    flags |= INTERNET_FLAG_SECURE;
    if (!VerifyCertificateDates) securityFlags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (!VerifyHostName) securityFlags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (!VerifyCertificateAuthority) securityFlags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!VerifyRevocation) securityFlags |= SECURITY_FLAG_IGNORE_REVOCATION;
    flags |= securityFlags;
  }

  // The progress reports come only for a request with a context.
  const DWORD_PTR context = watchProgress ? reinterpret_cast<DWORD_PTR>(&progress) : 0;
  RequestHandleGuard request(api, api.OpenRequest(connection.get(), verb.c_str(), objectName.c_str(), "HTTP/1.1",
                                                  nullptr, nullptr, flags, context));
  if (!request) throw EInetException::FromLastError();

  if (!FAcceptTypes.empty()) AddHeader(api, request.get(), "Accept", FAcceptTypes);
  if (!FAcceptedLanguages.empty()) AddHeader(api, request.get(), "Accept-Language", FAcceptedLanguages);
  if (!FContentType.empty()) AddHeader(api, request.get(), "Content-Type", FContentType);
  // No connection is kept for a later request: WinInet would send that request again by itself if the
  // server had closed the kept connection after reading it.
  AddHeader(api, request.get(), "Connection", "close");
  for (const std::string& line : FHeaders) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      AddHeader(api, request.get(), std::string(), line);  // no name: WinInet refuses it and it is left out
    } else {
      AddHeader(api, request.get(), line.substr(0, eq), line.substr(eq + 1));
    }
  }

  for (const auto& [option, ms] : {std::pair<DWORD, DWORD>{INTERNET_OPTION_CONNECT_TIMEOUT, kInetConnectTimeoutMs},
                                   {INTERNET_OPTION_SEND_TIMEOUT, kInetSendTimeoutMs},
                                   {INTERNET_OPTION_RECEIVE_TIMEOUT, kInetReceiveTimeoutMs}}) {
    DWORD value = ClippedTimeout(ms, deadline);
    api.SetOption(request.get(), option, &value, sizeof value);
  }

  DWORD optionFlags = securityFlags;
  api.SetOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &optionFlags, sizeof optionFlags);

  bool retried = false;
  while (!api.SendRequest(request.get(), nullptr, 0, const_cast<char*>(body), bodyLength)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_INTERNET_INVALID_CA || retried) {
      // Without progress reports, only an error that rules it out says the request did not go out.
      FRequestSent = !FailedBeforeSending(error) && (!watchProgress || progress.Sending.load());
      throw EInetException::FromCode(error);
    }
    // An unknown authority gets one more attempt with the caller's relaxations applied on top of what
    // WinInet already holds for the request. With every check on, that attempt fails the same way.
    retried = true;
    DWORD current = 0;
    DWORD size = sizeof current;
    api.QueryOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, &size);
    current |= securityFlags;
    api.SetOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, sizeof current);
  }

  FRequestSent = true;

  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (api.QueryInfo(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr))
    FResponseCode = static_cast<int>(status);
  char contentType[256] = {};
  DWORD contentTypeSize = sizeof contentType - 1;
  if (api.QueryInfo(request.get(), HTTP_QUERY_CONTENT_TYPE, contentType, &contentTypeSize, nullptr))
    FResponseContentType.assign(contentType, strnlen(contentType, contentTypeSize));
  FRetryAfterSeconds = RetryAfterSeconds(api, request.get());
  // A receive time-out bounds each read, not the answer: one that trickles in must still end in time.
  const auto checkDeadline = [deadline] {
    if (deadline != 0 && GetTickCount64() >= deadline) throw EInetException::FromCode(ERROR_INTERNET_TIMEOUT);
  };

  if (response) {
    char piece[kReadPiece];
    for (;;) {
      DWORD got = 0;
      // A read that fails midway fails the exchange: what arrived so far is no whole answer.
      if (!api.ReadFile(request.get(), piece, kReadPiece, &got)) throw EInetException::FromLastError();
      if (got == 0) break;
      checkDeadline();
      if (response->Size() + got > kMaxAnswerBytes)
        throw Exception("Die Antwort des Servers ist größer als 8 MB und wurde nicht gelesen.");
      response->Write(piece, got);
    }
    // WinInet reports a connection that drops in the middle of the body as its end. A body shorter than
    // its announced length is such a cut, and no whole answer.
    DWORD announced = 0;
    DWORD announcedSize = sizeof announced;
    if (api.QueryInfo(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &announcedSize,
                      nullptr) &&
        response->Size() < announced)
      throw EInetException::FromCode(ERROR_INTERNET_CONNECTION_ABORTED);
  }
  // The handles close here: request, connection, internet, in that order (reverse of declaration).
}
