// The HTTP connection behind the REST client: one exchange per call, run through WinInet.
//
// Every exchange has explicit connect, send and receive time-outs: WinInet's defaults differ between
// Windows versions and Wine, and a gateway that accepts the connection and never answers must not hold a
// worker (and the user's window) for minutes. The connection also notes whether the request left this
// machine (WinInet's "sending request" progress report), so that a caller can tell "nothing reached the
// gateway, trying again is safe" from "the request went out and no answer came, trying again could send
// the SMS twice". An answer body is read only up to kMaxAnswerBytes, and a read that fails midway fails
// the exchange: a cut-off body could look like a complete success document.
//
// A request goes out exactly once per exchange. WinInet repeats a request by itself in a few cases: on a
// kept-alive connection that the server closed after reading it, after a redirect, and after an
// authentication challenge. The first is ruled out by asking the server to close every connection after
// its answer ("Connection: close"), so WinInet never holds a used connection to reuse; the others by
// INTERNET_FLAG_NO_AUTO_REDIRECT and INTERNET_FLAG_NO_AUTH (the providers send their credentials
// themselves, and a redirect or a challenge is the gateway's answer to judge).
//
// Every exchange opens its own internet, connection and request handles and closes them again before it
// returns, on every path. Nothing survives between two requests: no keep-alive handle of ours, no cookies,
// no cache (requests are opened with INTERNET_FLAG_RELOAD). The connection only remembers the media types,
// headers and flags it was last given; callers make one connection per request.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Exceptions.h"

// Bounds of one exchange. Under Wine only the receive time-out is known to cut a stalled exchange short;
// closing handles from another thread does not wake a blocked call there (it does on Windows).
constexpr DWORD kInetConnectTimeoutMs = 15000;
constexpr DWORD kInetSendTimeoutMs = 30000;
constexpr DWORD kInetReceiveTimeoutMs = 30000;
// The longest one exchange may take when every time-out runs out: connect, then wait for the answer.
constexpr DWORD kExchangeBoundMs = kInetConnectTimeoutMs + kInetReceiveTimeoutMs;
// The shortest time-out an exchange is given when little of its caller's budget is left: WinInet takes 0
// as "no time-out at all".
constexpr DWORD kInetMinTimeoutMs = 1000;
// No gateway answers with more than a few kilobytes; a bigger body is refused rather than held in memory.
constexpr size_t kMaxAnswerBytes = 8u * 1024u * 1024u;

// A byte buffer with a position, standing in for the body streams of one exchange. (The file helpers'
// plain byte buffer is TMemoryStream; this one keeps a position.)
class TBodyStream {
 public:
  std::string Bytes;
  size_t Position = 0;

  size_t Size() const { return Bytes.size(); }
  // Writes at the current position (overwriting or extending) and moves the position past the data.
  void Write(const void* data, size_t count);
  void Clear() {
    Bytes.clear();
    Position = 0;
  }
};

// A WinInet call failed; the message is "<system text> (<code>)".
class EInetException : public Exception {
 public:
  EInetException(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
  // Builds the exception from the calling thread's last error code.
  static EInetException FromLastError();
  static EInetException FromCode(DWORD code);
  int ErrorCode;
};

// The system's message text for an error code, without its trailing line break and full stop. WinInet's
// own codes (12000-12999) live in wininet.dll's message table, not in the system's.
std::string SystemErrorText(DWORD code);

// The WinInet entry points the connection calls. The program always uses the real ones (WinInetApi());
// tests put a recording stand-in in their place to check the exact calls and flags, and that every
// handle is closed on every failure path.
struct TWinInetApi {
  BOOL(WINAPI* CrackUrl)(LPCSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSA parts);
  HINTERNET(WINAPI* Open)(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR bypass, DWORD flags);
  HINTERNET(WINAPI* Connect)(HINTERNET internet, LPCSTR host, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                             DWORD service, DWORD flags, DWORD_PTR context);
  HINTERNET(WINAPI* OpenRequest)(HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR version,
                                 LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
  BOOL(WINAPI* AddRequestHeaders)(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers);
  BOOL(WINAPI* SetOption)(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
  BOOL(WINAPI* QueryOption)(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
  BOOL(WINAPI* SendRequest)(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID body, DWORD bodyLength);
  BOOL(WINAPI* QueryInfo)(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index);
  BOOL(WINAPI* ReadFile)(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
  BOOL(WINAPI* CloseHandle)(HINTERNET handle);
  // Optional: without it the connection cannot watch the exchange's progress and judges from the error.
  INTERNET_STATUS_CALLBACK(WINAPI* SetStatusCallback)(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
};
const TWinInetApi& WinInetApi();

// The connection interface the REST client talks to. Setters return the connection so calls chain.
class IHttpConnection {
 public:
  virtual ~IHttpConnection() = default;

  virtual IHttpConnection& SetAcceptTypes(const std::string& acceptTypes) = 0;
  virtual IHttpConnection& SetContentTypes(const std::string& contentType) = 0;
  virtual IHttpConnection& SetAcceptedLanguages(const std::string& languages) = 0;
  virtual IHttpConnection& SetHeaders(const std::vector<std::string>& headers) = 0;

  virtual void Get(const std::string& url, TBodyStream* response) = 0;
  virtual void Post(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Put(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Patch(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Merge(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Delete(const std::string& url, TBodyStream* content) = 0;
  virtual void Propfind(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Proppatch(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Mkcol(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Copy(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Move(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Lock(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Unlock(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;
  virtual void Report(const std::string& url, TBodyStream* content, TBodyStream* response) = 0;

  virtual int GetResponseCode() const = 0;
  virtual bool GetEnabledCompression() const = 0;
  virtual void SetEnabledCompression(bool value) = 0;
  virtual uint32_t GetSpecialFlags() const = 0;
  virtual void SetSpecialFlags(uint32_t value) = 0;

  // Whether the last exchange's request may have reached the server. A connection that cannot tell says
  // so only when an answer came.
  virtual bool GetRequestSent() const { return GetResponseCode() != 0; }
  // The time the next exchange may take in all, answer included (0: only the connection's own time-outs).
  // An exchange that runs out of it fails as timed out.
  virtual void SetTimeBudgetMs(uint32_t) {}
  // The seconds of the last answer's Retry-After header, or -1 without one (or with a date instead).
  virtual int GetRetryAfterSeconds() const { return -1; }
  // The last answer's Content-Type header (its charset tells how to read the body); empty when unknown.
  virtual std::string GetResponseContentType() const { return std::string(); }
};

// Closes the request handles of every exchange running in this process, so that their blocked calls
// return at once (on Windows; under Wine they return at their time-out). For a user who gives up on a
// send. Safe from any thread; the exchanges end with an error as usual.
void CancelActiveExchanges();

class THttpConnectionWinInet : public IHttpConnection {
 public:
  THttpConnectionWinInet() = default;

  IHttpConnection& SetAcceptTypes(const std::string& acceptTypes) override;
  IHttpConnection& SetContentTypes(const std::string& contentType) override;
  IHttpConnection& SetAcceptedLanguages(const std::string& languages) override;
  IHttpConnection& SetHeaders(const std::vector<std::string>& headers) override;

  void Get(const std::string& url, TBodyStream* response) override;
  void Post(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Put(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Patch(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Merge(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Delete(const std::string& url, TBodyStream* content) override;
  void Propfind(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Proppatch(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Mkcol(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Copy(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Move(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Lock(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Unlock(const std::string& url, TBodyStream* content, TBodyStream* response) override;
  void Report(const std::string& url, TBodyStream* content, TBodyStream* response) override;

  int GetResponseCode() const override { return FResponseCode; }
  bool GetEnabledCompression() const override { return false; }
  void SetEnabledCompression(bool) override {}
  uint32_t GetSpecialFlags() const override { return FSpecialFlags; }
  void SetSpecialFlags(uint32_t value) override { FSpecialFlags = value; }
  bool GetRequestSent() const override { return FRequestSent; }
  void SetTimeBudgetMs(uint32_t ms) override { FTimeBudgetMs = ms; }
  int GetRetryAfterSeconds() const override { return FRetryAfterSeconds; }
  std::string GetResponseContentType() const override { return FResponseContentType; }

  // The certificate checks. All on, and nothing in the program switches them off.
  bool VerifyCertificateAuthority = true;
  bool VerifyRevocation = true;
  bool VerifyHostName = true;
  bool VerifyCertificateDates = true;

  // Where the WinInet calls go; only tests change it.
  const TWinInetApi* Api = &WinInetApi();

 protected:
  // One complete exchange. response and content may be null.
  virtual void DoRequest(const std::string& verb, const std::string& url, TBodyStream* response,
                         TBodyStream* content);

 private:
  std::string FAcceptTypes;
  std::string FAcceptedLanguages;
  std::string FContentType;
  std::vector<std::string> FHeaders;
  int FResponseCode = 0;
  std::string FResponseContentType;
  uint32_t FSpecialFlags = 0;
  uint32_t FTimeBudgetMs = 0;
  int FRetryAfterSeconds = -1;
  bool FRequestSent = false;
};
