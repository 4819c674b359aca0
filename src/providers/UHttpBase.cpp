#include "providers/UHttpBase.h"

#include <mutex>

#include "dialogs/UBusyCursor.h"
#include "providers/UXmlToJson.h"
#include "request/HttpConnectionWinInet.h"
#include "util/Exceptions.h"
#include "util/UAnsi.h"
#include "util/Ustrutils.h"

// One exchange through a new request client and the embedded dispatcher (UHttpRequest.cpp).
TGatewayResponse ExecuteThroughRequestClient(const TGatewayRequest& request);

namespace {

// The seams are set by tests and by start-up before any call runs; the lock keeps a worker's read and a
// late change apart.
std::mutex gSeamLock;
TGatewayHostReader gHostReader;
TRetrySleeper gSleeper;
TGatewayExchange gExchange;

template <typename T>
T Copy(const T& seam) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  return seam;
}

}  // namespace

void SetGatewayHostReader(TGatewayHostReader reader) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gHostReader = std::move(reader);
}

void SetRetrySleeper(TRetrySleeper sleeper) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gSleeper = std::move(sleeper);
}

void SetGatewayExchange(TGatewayExchange exchange) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gExchange = std::move(exchange);
}

std::string GatewayHost(const std::string& displayName, const std::string& defaultHost) {
  const TGatewayHostReader reader = Copy(gHostReader);
  if (!reader) return defaultHost;
  std::string entry = displayName;
  for (char& c : entry)
    if (c == ' ') c = '-';
  const std::string host = TrimControl(reader(entry + "@Host"));
  return host.empty() ? defaultHost : host;
}

const char* const kMaybeSentText =
    "Keine Antwort vom Gateway. Die SMS wurde möglicherweise trotzdem gesendet: bitte prüfen Sie das, "
    "bevor Sie sie erneut senden.";

std::string UnexpectedAnswerText(const std::string& data) {
  constexpr size_t kShownChars = 200;
  std::string shown;
  bool inTag = false, blank = false;
  for (char c : data) {
    if (shown.size() >= kShownChars) break;
    if (c == '<') {
      inTag = true;
      blank = true;  // a tag separates words
      continue;
    }
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (static_cast<unsigned char>(c) <= ' ') {
      blank = true;
      continue;
    }
    if (blank && !shown.empty()) shown += ' ';
    blank = false;
    shown += c;
  }
  if (shown.size() > kShownChars) shown.resize(kShownChars);
  return "Unerwartete Antwort des Gateways: " + (shown.empty() ? std::string("(keine Daten)") : shown);
}

std::string WithPlus(const std::string& number) {
  if (number.empty() || number[0] == '+') return number;
  return "+" + number;
}

void THTTPCustomAPI::QueueSMS(TAPIAccess& access, TAPIClass apiClass, const std::string& AccountName,
                              const std::string& AccountHttpName, const std::string& UserName,
                              const std::string& Password, const std::string& From, const std::string& Number,
                              const std::string& Text) {
  ShowBusyCursor();
  std::unique_ptr<THTTPCustomAPI> api = apiClass();
  auto job = std::make_unique<TMapDataObj>();
  job->UserName = UserName;
  job->Password = Password;
  job->AccountHttpName = AccountHttpName;
  job->From = From;
  job->Number = Number;
  job->Text = Text;
  job->AccountName = AccountName;
  // Queue hands the provider object and the record to the access component.
  api.release()->Queue(access, 0, job.release());
}

void THTTPCustomAPI::CallPooled(TBase_API* call, TExecuteResult& result) {
  auto* job = static_cast<TMapDataObj*>(call->JobRecord());
  Send(*job);
  result.Error = job->Error;
  result.Job = job;
}

void THTTPCustomAPI::Send(TMapDataObj&) { throw Exception("Dieser Anbieter kann nicht senden"); }

void THTTPCustomAPI::PrepareData(TMapDataObj& job, bool encodeText) {
  ReplaceAll(job.Text, "\r\n", " ");
  job.Text = Utf8Encode(AnsiToWide(job.Text));
  if (encodeText) job.Text = URLEncode(job.Text);
  ReplaceAll(job.Number, " ", "");
  ReplaceAll(job.From, " ", "");
  job.UserName = TrimControl(job.UserName);
  job.Password = TrimControl(job.Password);
  job.AccountHttpName = TrimControl(job.AccountHttpName);
}

bool THTTPCustomAPI::NextAttempt(uint8_t& counter, uint8_t maximum, uint32_t pauseMs) {
  if (counter == 0) {
    ClearError(Error);
    counter = 1;
    return true;
  }
  if (Error.Success) return false;
  // The message may have reached the gateway: sending it again could deliver it twice.
  if (Error.Outcome == TSendOutcome::Unknown) return false;
  ++counter;
  if (counter > maximum) return false;
  const TRetrySleeper sleeper = Copy(gSleeper);
  if (sleeper) sleeper(pauseMs);
  else Sleep(pauseMs);
  return true;
}

std::unique_ptr<nlohmann::json> THTTPCustomAPI::XmlToJson(const std::string& text) { return XmlTextToJson(text); }

TGatewayResponse THTTPCustomAPI::ExecuteGatewayRequest(const TGatewayRequest& request) {
  const TGatewayExchange exchange = Copy(gExchange);
  if (exchange) return exchange(request);
  return ExecuteThroughRequestClient(request);
}

void THTTPCustomAPI::Evaluate(const TGatewayResponse& response, const std::vector<int32_t>& expectedCodes) {
  EvaluateResponse(response.ResultCode, expectedCodes, response.Data, response.ErrorMessage, Error);
}

void THTTPCustomAPI::RunAttempts(TMapDataObj& job, const TGatewayRequest& request,
                                 const std::vector<int32_t>& expectedCodes, const TCheck& check) {
  const DWORD start = GetTickCount();
  uint8_t attempt = 0;
  while (NextAttempt(attempt, kMaxAttempts, kRetryPauseMs)) {
    ClearError(Error);
    const TGatewayResponse response = ExecuteGatewayRequest(request);
    Evaluate(response, expectedCodes);
    if (check) check(response);
    if (Error.Success) {
      Error.Outcome = TSendOutcome::Sent;
    } else if (response.ResultCode > 0) {
      Error.Outcome = TSendOutcome::Refused;  // the gateway answered
    } else if (response.RequestSent) {
      Error.Outcome = TSendOutcome::Unknown;
      const std::string why = response.ErrorMessage.empty() ? Error.Message : response.ErrorMessage;
      Error.Message = std::string(kMaybeSentText) + (why.empty() ? std::string() : " (" + why + ")");
    } else {
      Error.Outcome = TSendOutcome::NoConnection;
    }
    job.Error = Error;
    // Another attempt that might not end within the send's bound is not started.
    if (!Error.Success && GetTickCount() - start + kRetryPauseMs + kExchangeBoundMs > kSendBoundMs) break;
  }
}

void TProviderRegistry::Add(const std::string& displayName, std::unique_ptr<TAPIRegister> entry) {
  FItems.emplace_back(displayName, std::move(entry));
}

int TProviderRegistry::IndexOf(const std::string& displayName) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& name = FItems[i].first;
    if (name.size() != displayName.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = AnsiCharsMatchIgnoreCase(static_cast<unsigned char>(name[k]), static_cast<unsigned char>(displayName[k]));
    if (same) return static_cast<int>(i);
  }
  return -1;
}

const TAPIRegister* TProviderRegistry::Find(const std::string& displayName) const {
  const int i = IndexOf(displayName);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].second.get();
}

std::string ProviderHelpHTML(const std::string& url, const std::string& note) {
  std::string html = "<A href=\"" + url + "\">Webseite</A>";
  if (!note.empty()) html += " " + note;
  return html;
}
