// What the ten gateway providers share: the job record, the queueing entry point, the base class with its
// retry control, normalisation and answer conversion, and the registry through which the setup dialog
// lists the providers and the send flow finds the one to use.
//
// Every provider implements only Send. Send normalises the record once (PrepareData and the provider's own
// preparation), then makes up to three attempts as the send policy allows (USendPolicy.h); each attempt
// describes its request as a TGatewayRequest and runs it through a fresh request client on a thread of its
// own (ExecuteGatewayRequest), so no connection state carries over from a failed attempt and no exchange
// can hold the send past its deadline. The provider then judges the answer itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/UBase_API.h"
#include "providers/UHttpCoding.h"
#include "providers/USendPolicy.h"
#include "util/Ustrutils.h"

// The job record: one message and the account values it goes out with. Providers change the fields in
// place while they work; the result handler sees the record as the provider left it.
class TMapDataObj : public TAPIJobRecord {
 public:
  std::string UserName;
  std::string Password;         // in plain
  std::string AccountHttpName;  // account reference, route, service id or SMS type, per provider
  std::string From;
  std::string Number;
  // The message in full Unicode, as typed: every character reaches the gateway, whatever the code page.
  std::u16string Text;
  std::string AccountName;  // the provider's display name, for the sent-message log
  // The message as this provider's gateway takes it (UTF-8, URL-encoded where the provider says so);
  // made from Text by PrepareData.
  std::string GatewayText;
  THttpError Error;
  // When the whole send must be over (a GetTickCount64 value); 0: kSendBoundMs from the first attempt.
  uint64_t Deadline = 0;
  // The exchanges the send started; each may have carried the message to the gateway.
  int Attempts = 0;
  // Run once by the sending thread while the first exchange is on its way (its own thread does the
  // exchange): preparation that would otherwise follow the answer. It must not raise.
  std::function<void()> WhileFirstExchange;
};

// One gateway request as a provider describes it.
struct TGatewayRequest {
  std::string Verb;  // "get" or "post"
  std::string Url;
  std::vector<std::string> Headers;  // "Name=value" lines
  // Optional request values written after "url", in this order ("accept", "contenttype", ...).
  std::vector<std::pair<std::string, std::string>> Values;
  std::string Body;
};

// What came back: the request client's result code (HTTP status or a negative code), the answer data and
// its error text, what became of the request, and the answer's Retry-After (seconds, -1 without one).
struct TGatewayResponse {
  int32_t ResultCode = 0;
  std::string Data;
  std::string ErrorMessage;
  TTransportOutcome Transport = TTransportOutcome::NotSent;
  int32_t RetryAfterSeconds = -1;
};

// The WinInet flag INTERNET_FLAG_NO_COOKIES: gateway requests never send or store cookies.
constexpr int32_t kGatewaySpecialFlags = 0x80000;
constexpr uint8_t kMaxAttempts = 3;
// A whole send, every attempt, pause, name resolution and slow answer included, ends within this time. Each
// exchange gets what is left of it; one that overruns it is given up (and counts as possibly sent).
constexpr uint32_t kSendBoundMs = 100000;
// How long an exchange may overrun its budget before it is given up: its own time-outs end it normally.
constexpr uint32_t kExchangeGraceMs = 2000;
// No attempt starts with less time than this left: it could only end as "outcome unknown".
constexpr uint32_t kMinAttemptMs = 5000;

// Exchanges running now in this process, given-up ones included. A front end starts no new send while one
// runs, so that two requests of one user never race each other to the gateway.
int ExchangesInFlight();

// The text shown when the request went out and no whole answer came: the message may have reached the
// gateway, so it is not sent again, and the user is asked to check. The transport's text follows it.
extern const char* const kMaybeSentText;

// "Unerwartete Antwort des Gateways: " and what came back: the first 200 characters with tags removed and
// white space made single, or a note that nothing came.
std::string UnexpectedAnswerText(const std::string& data);

class THTTPCustomAPI;
class IMessageData;
// A class reference: creates a provider object of one class.
using TAPIClass = std::unique_ptr<THTTPCustomAPI> (*)();

class THTTPCustomAPI : public TBase_API {
 public:
  // Fills a job record from the send flow's values and queues a new provider object of the given class
  // on the access component, after switching to the busy cursor. User-interface thread. The tag comes
  // back with the result, so a caller can tell a late result of a send it gave up on.
  static void QueueSMS(TAPIAccess& access, TAPIClass apiClass, const std::string& AccountName,
                       const std::string& AccountHttpName, const std::string& UserName,
                       const std::string& Password, const std::string& From, const std::string& Number,
                       const std::u16string& Text, int32_t tag = 0);

  // A job record filled from the send flow's values, as QueueSMS queues it; for front ends that run the
  // call themselves (Bind, Run).
  static std::unique_ptr<TMapDataObj> NewJob(const std::string& AccountName, const std::string& AccountHttpName,
                                             const std::string& UserName, const std::string& Password,
                                             const std::string& From, const std::string& Number,
                                             const std::u16string& Text);

  // Slot 2: sends the bound call's job record and hands its outcome on.
  void CallPooled(TBase_API* call, TExecuteResult& result) override;
  // Slot 3: performs the provider's request with its retries; the outcome lands in job.Error. A class
  // without its own Send fails every call (the error becomes Code 501).
  virtual void Send(TMapDataObj& job);

  // CR LF to one blank in Text and GatewayText made from it: UTF-8, URL-encoded when encodeText; blanks out
  // of Number and From; UserName, Password and AccountHttpName trimmed.
  static void PrepareData(TMapDataObj& job, bool encodeText);
  // The retry control: true when the caller shall make (another) attempt. The first call clears Error;
  // later calls stop on success, after `maximum` attempts, or when the last attempt may have delivered
  // the message (Outcome Unknown), and pause `pauseMs` before a repeat.
  bool NextAttempt(uint8_t& counter, uint8_t maximum, uint32_t pauseMs);
  // An XML answer as a JSON object, or nullptr when the text is not well-formed XML.
  static std::unique_ptr<nlohmann::json> XmlToJson(const std::string& text);

 protected:
  // One attempt's exchange through a fresh request client with the embedded dispatcher's in-process
  // handler, on a thread of its own, within budgetMs (plus kExchangeGraceMs). Never raises: failures come
  // back in the result code and error text, an exchange given up as NoCompleteAnswer.
  // whileWaiting runs on the calling thread once the exchange is under way.
  static TGatewayResponse ExecuteGatewayRequest(const TGatewayRequest& request, uint32_t budgetMs,
                                                const std::function<void()>& whileWaiting = {});
  // The common end of an attempt: EvaluateResponse against the expected codes into Error.
  void Evaluate(const TGatewayResponse& response, const std::vector<int32_t>& expectedCodes);
  // The attempt loop every provider's Send runs: up to kMaxAttempts within the job's deadline. Each
  // attempt clears Error, executes the request through a fresh request client, evaluates the status, lets
  // the provider check the answer, judges the attempt by the send policy (JudgeAttempt) and copies Error
  // into the job record. Only an attempt that the policy calls safe to repeat is followed by another.
  using TCheck = std::function<void(const TGatewayResponse& response)>;
  void RunAttempts(TMapDataObj& job, const TGatewayRequest& request, const std::vector<int32_t>& expectedCodes,
                   const TCheck& check);
};

// The gateway host (host[:port]) a provider sends to: the settings entry P + "@Host" when it is set (P
// being the display name with blanks as "-") and names this machine, else the gateway's public host. The
// entry reader is a seam the settings store feeds; tests feed it to point the providers at a local
// simulator. An entry may carry a path prefix after the host ("localhost:8443/~x"), which then stands in
// front of the gateway's path.
using TGatewayHostReader = std::function<std::string(const std::string& entryName)>;
void SetGatewayHostReader(TGatewayHostReader reader);
std::string GatewayHost(const std::string& displayName, const std::string& defaultHost);
// True when a host entry's host is a loopback address: "localhost", 127.0.0.0/8 or "[::1]", each with an
// optional port and path prefix. Any other entry is ignored.
bool IsLoopbackHostEntry(const std::string& entry);
// Reads the host entries from the settings file's lines. The providers read them on their worker threads,
// so the reader keeps a copy of its own that nothing changes later.
void SetGatewayHostEntries(const TStringList& settingsLines);

// The pause between attempts goes through this seam, so tests can record the pauses instead of waiting.
using TRetrySleeper = std::function<void(uint32_t ms)>;
void SetRetrySleeper(TRetrySleeper sleeper);  // empty: Sleep

// The request handler every attempt's request client is created with (empty: the embedded dispatcher's
// in-process handler, which performs the exchange). A handler of its own lets a front end look at the
// request message exactly as the dispatcher would receive it without sending it.
using TGatewayRequestHandler = std::function<void(IMessageData* request, IMessageData* response)>;
void SetGatewayRequestHandler(TGatewayRequestHandler handler);
TGatewayRequestHandler GatewayRequestHandler();

// Test seam: replaces the request client exchange (empty: the real one through the dispatcher).
using TGatewayExchange = std::function<TGatewayResponse(const TGatewayRequest&)>;
void SetGatewayExchange(TGatewayExchange exchange);

// "+" in front of a number that is not empty and has none yet.
std::string WithPlus(const std::string& number);

// A value for a query string: URLEncode of it, except that a leading "+" (which 12voip and LOX24 put in
// front of numbers and the sender) stays as it is.
std::string QueryValue(const std::string& value);

// An 8-bit (Windows-1252) value as UTF-8, for the request bodies that declare UTF-8.
std::string Utf8Value(const std::string& value);

// "Basic " and the Base64 text of user name, ":" and password exactly as entered (Windows-1252 bytes):
// the gateway decodes the header and compares these values, so nothing may be URL-encoded here.
std::string BasicAuthorization(const std::string& userName, const std::string& password);

// A registry entry: the provider class and the HTML fragment the setup dialog shows under the list.
struct TAPIRegister {
  TAPIRegister(TAPIClass apiClass, std::string helpHTML) : APIClass(apiClass), HelpHTML(std::move(helpHTML)) {}
  TAPIClass APIClass;
  std::string HelpHTML;
};

// Display name -> entry, in registration order; lookups ignore case. Owns its entries.
class TProviderRegistry {
 public:
  void Add(const std::string& displayName, std::unique_ptr<TAPIRegister> entry);
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Names(int index) const { return FItems.at(static_cast<size_t>(index)).first; }
  const TAPIRegister& Entries(int index) const { return *FItems.at(static_cast<size_t>(index)).second; }
  // nullptr when the name is unknown.
  const TAPIRegister* Find(const std::string& displayName) const;
  int IndexOf(const std::string& displayName) const;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TAPIRegister>>> FItems;
};

// The program's registry, filled with the ten providers in their fixed order on first use.
TProviderRegistry& ProviderRegistry();

// "<A href=\"url\">Webseite</A>", then one blank and the note when there is one.
std::string ProviderHelpHTML(const std::string& url, const std::string& note = std::string());
