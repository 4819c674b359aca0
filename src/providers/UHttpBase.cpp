#include "providers/UHttpBase.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "dialogs/UBusyCursor.h"
#include "providers/UXmlToJson.h"
#include "request/HttpConnectionWinInet.h"
#include "util/Exceptions.h"
#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

// One exchange through a new request client and the embedded dispatcher (UHttpRequest.cpp), within
// budgetMs (0: the transport's own time-outs only).
TGatewayResponse ExecuteThroughRequestClient(const TGatewayRequest& request, uint32_t budgetMs);

namespace {

// The seams are set by tests and by start-up before any call runs; the lock keeps a worker's read and a
// late change apart.
std::mutex gSeamLock;
TGatewayHostReader gHostReader;
TRetrySleeper gSleeper;
TGatewayExchange gExchange;
TGatewayRequestHandler gRequestHandler;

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

void SetGatewayRequestHandler(TGatewayRequestHandler handler) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gRequestHandler = std::move(handler);
}

TGatewayRequestHandler GatewayRequestHandler() { return Copy(gRequestHandler); }

void SetGatewayExchange(TGatewayExchange exchange) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gExchange = std::move(exchange);
}

namespace {

bool AllDigits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "127.a.b.c" with four decimal parts of 0 to 255.
bool IsLoopbackIPv4(const std::string& host) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts)
    if (!AllDigits(p, 3) || std::stoi(p) > 255) return false;
  return true;
}

}  // namespace

bool IsLoopbackHostEntry(const std::string& entry) {
  // The authority ends at the first "/"; whatever follows is a path prefix and cannot change the host.
  const std::string authority = entry.substr(0, entry.find('/'));
  std::string host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (!AllDigits(port, 5)) return false;
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!AllDigits(port, 5)) return false;
  }
  if (!port.empty() && std::stoi(port) > 65535) return false;
  std::string lower = host;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "localhost" || lower == "[::1]" || IsLoopbackIPv4(host);
}

std::string GatewayHost(const std::string& displayName, const std::string& defaultHost) {
  const TGatewayHostReader reader = Copy(gHostReader);
  if (!reader) return defaultHost;
  std::string entry = displayName;
  for (char& c : entry)
    if (c == ' ') c = '-';
  const std::string host = TrimControl(reader(entry + "@Host"));
  // The settings file lies in the suite's shared data folder: whoever can write it must not be able to
  // send the messages and passwords elsewhere. Only a stand-in on this machine is honoured.
  return host.empty() || !IsLoopbackHostEntry(host) ? defaultHost : host;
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

void SetGatewayHostEntries(const TStringList& settingsLines) {
  auto hosts = std::make_shared<TStringListEx>();
  hosts->Strings = settingsLines.Strings;
  SetGatewayHostReader([hosts](const std::string& entry) { return hosts->Values(entry); });
}

std::string WithPlus(const std::string& number) {
  if (number.empty() || number[0] == '+') return number;
  return "+" + number;
}

std::string QueryValue(const std::string& value) {
  if (!value.empty() && value[0] == '+') return "+" + URLEncode(value.substr(1));
  return URLEncode(value);
}

std::string Utf8Value(const std::string& value) { return Utf8Encode(Cp1252ToUtf16(value)); }

std::string BasicAuthorization(const std::string& userName, const std::string& password) {
  return "Basic " + Base64Encode(userName + ":" + password);
}

void THTTPCustomAPI::QueueSMS(TAPIAccess& access, TAPIClass apiClass, const std::string& AccountName,
                              const std::string& AccountHttpName, const std::string& UserName,
                              const std::string& Password, const std::string& From, const std::string& Number,
                              const std::u16string& Text, int32_t tag) {
  ShowBusyCursor();
  std::unique_ptr<THTTPCustomAPI> api = apiClass();
  auto job = NewJob(AccountName, AccountHttpName, UserName, Password, From, Number, Text);
  // Queue hands the provider object and the record to the access component.
  api.release()->Queue(access, tag, job.release());
}

std::unique_ptr<TMapDataObj> THTTPCustomAPI::NewJob(const std::string& AccountName,
                                                    const std::string& AccountHttpName, const std::string& UserName,
                                                    const std::string& Password, const std::string& From,
                                                    const std::string& Number, const std::u16string& Text) {
  auto job = std::make_unique<TMapDataObj>();
  job->UserName = UserName;
  job->Password = Password;
  job->AccountHttpName = AccountHttpName;
  job->From = From;
  job->Number = Number;
  job->Text = Text;
  job->AccountName = AccountName;
  return job;
}

void THTTPCustomAPI::CallPooled(TBase_API* call, TExecuteResult& result) {
  auto* job = static_cast<TMapDataObj*>(call->JobRecord());
  Send(*job);
  result.Error = job->Error;
  result.Job = job;
}

void THTTPCustomAPI::Send(TMapDataObj&) { throw Exception("Dieser Anbieter kann nicht senden"); }

void THTTPCustomAPI::PrepareData(TMapDataObj& job, bool encodeText) {
  std::u16string text;
  text.reserve(job.Text.size());
  for (size_t i = 0; i < job.Text.size(); ++i) {
    if (job.Text[i] == u'\r' && i + 1 < job.Text.size() && job.Text[i + 1] == u'\n') {
      text += u' ';
      ++i;
    } else {
      text += job.Text[i];
    }
  }
  job.Text = std::move(text);
  // Text that fits Windows-1252 gives exactly the bytes it gave when the text was 8-bit.
  job.GatewayText = Utf8Encode(job.Text);
  if (encodeText) job.GatewayText = URLEncode(job.GatewayText);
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

namespace {

std::atomic<int> gExchangesInFlight{0};

// How long a thread whose exchange has ended waits for the next one before it ends. A list of messages
// sends them one after the other: under Wine a new thread for each of them costs about a millisecond, a
// third of a whole exchange with the local gateway.
constexpr DWORD kIdleExchangeThreadMs = 30000;

// Guards the idle threads, what is handed to them, and whether an exchange has ended. The lock and the
// condition variables below wait in user mode (under Wine on a futex, with no trip to the wineserver), which
// keeps the hand-over to the exchange thread and back cheap.
SRWLOCK gExchangeLock = SRWLOCK_INIT;

// One exchange on its own thread. The state is shared by the thread and the attempt that waits for it and
// freed by whichever lets go of it last, so an exchange that is given up can still end on its own.
struct TExchangeRun {
  TGatewayRequest Request;
  uint32_t BudgetMs = 0;
  TGatewayExchange Exchange;  // the seam, copied when the attempt started
  TGatewayResponse Response;
  bool Finished = false;  // under gExchangeLock
  CONDITION_VARIABLE Ended = CONDITION_VARIABLE_INIT;
  std::atomic<int> Holders{2};

  void Let() {
    if (Holders.fetch_sub(1) == 1) delete this;
  }
  void Run() noexcept {
    try {
      Response = Exchange ? Exchange(Request) : ExecuteThroughRequestClient(Request, BudgetMs);
    } catch (const std::exception& e) {
      // Whatever raised may have done so after the request went out.
      Response = TGatewayResponse{-1, std::string(), e.what(), TTransportOutcome::NoCompleteAnswer, -1};
    } catch (...) {
      Response = TGatewayResponse{-1, std::string(), "Unbekannter Fehler", TTransportOutcome::NoCompleteAnswer, -1};
    }
  }
};

// A thread that runs exchanges one after the other. Between two it is idle, and only an idle thread is
// handed the next one: a thread whose exchange was given up stays with it until WinInet lets it go.
struct TExchangeThread {
  TExchangeRun* Next = nullptr;  // under gExchangeLock
  CONDITION_VARIABLE Woken = CONDITION_VARIABLE_INIT;
};

std::vector<TExchangeThread*>& IdleThreads() {
  static auto* idle = new std::vector<TExchangeThread*>;  // never destroyed: an idle thread may outlive main
  return *idle;
}

class TExchangeLockHold {
 public:
  TExchangeLockHold() { AcquireSRWLockExclusive(&gExchangeLock); }
  ~TExchangeLockHold() { ReleaseSRWLockExclusive(&gExchangeLock); }
  TExchangeLockHold(const TExchangeLockHold&) = delete;
  TExchangeLockHold& operator=(const TExchangeLockHold&) = delete;
};

// Hands run to an idle thread; false when there is none.
bool HandToIdleThread(TExchangeRun* run) {
  TExchangeLockHold hold;
  std::vector<TExchangeThread*>& idle = IdleThreads();
  if (idle.empty()) return false;
  TExchangeThread* thread = idle.back();
  idle.pop_back();
  thread->Next = run;
  // Woken under the lock: once it is let go, the thread may run this exchange, fall idle and end.
  WakeConditionVariable(&thread->Woken);
  return true;
}

// Waits, holding gExchangeLock, until thread is handed an exchange or has been idle for
// kIdleExchangeThreadMs; false when it is to end (it is then off the idle list).
bool WaitForNext(TExchangeThread* thread) {
  std::vector<TExchangeThread*>& idle = IdleThreads();
  idle.push_back(thread);
  const ULONGLONG until = GetTickCount64() + kIdleExchangeThreadMs;
  while (!thread->Next) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) {
      idle.erase(std::find(idle.begin(), idle.end(), thread));
      return false;
    }
    SleepConditionVariableSRW(&thread->Woken, &gExchangeLock, static_cast<DWORD>(until - now), 0);
  }
  return true;
}

DWORD WINAPI ExchangeThreadProc(void* param) {
  auto* self = static_cast<TExchangeThread*>(param);
  for (;;) {
    TExchangeRun* run = nullptr;
    {
      TExchangeLockHold hold;
      run = self->Next;
      self->Next = nullptr;
    }
    run->Run();
    // Out of flight before the waiter learns of the end, so that its next send never finds it busy.
    gExchangesInFlight.fetch_sub(1);
    bool again = false;
    {
      TExchangeLockHold hold;
      run->Finished = true;
      WakeConditionVariable(&run->Ended);
      again = WaitForNext(self);
    }
    run->Let();
    if (!again) {
      delete self;
      return 0;
    }
  }
}

// Starts a thread for run; false when none could be made.
bool StartExchangeThread(TExchangeRun* run) {
  auto* thread = new TExchangeThread;
  thread->Next = run;
  HANDLE handle = CreateThread(nullptr, 0, &ExchangeThreadProc, thread, 0, nullptr);
  if (!handle) {
    delete thread;
    return false;
  }
  CloseHandle(handle);
  return true;
}

constexpr char kExchangeGivenUpText[] = "Keine vollständige Antwort in der vorgesehenen Zeit";

}  // namespace

int ExchangesInFlight() { return gExchangesInFlight.load(); }

TGatewayResponse THTTPCustomAPI::ExecuteGatewayRequest(const TGatewayRequest& request, uint32_t budgetMs,
                                                       const std::function<void()>& whileWaiting) {
  auto* run = new TExchangeRun;
  run->Request = request;
  run->BudgetMs = budgetMs;
  run->Exchange = Copy(gExchange);
  gExchangesInFlight.fetch_add(1);
  if (!HandToIdleThread(run) && !StartExchangeThread(run)) {
    // No thread to spare: the exchange runs here, bounded by its own time-outs only.
    if (whileWaiting) whileWaiting();
    run->Run();
    gExchangesInFlight.fetch_sub(1);
    TGatewayResponse response = std::move(run->Response);
    delete run;
    return response;
  }
  // The exchange ends itself within its budget (its time-outs are clipped to it); the wait is the bound
  // for what nothing inside WinInet bounds, such as a name resolution that hangs or a header that trickles.
  const ULONGLONG until = GetTickCount64() + budgetMs + kExchangeGraceMs;
  if (whileWaiting) whileWaiting();
  TGatewayResponse response;
  bool finished = false;
  {
    TExchangeLockHold hold;
    for (ULONGLONG now = GetTickCount64(); !run->Finished && now < until; now = GetTickCount64())
      SleepConditionVariableSRW(&run->Ended, &gExchangeLock, static_cast<DWORD>(until - now), 0);
    finished = run->Finished;
    if (finished) response = std::move(run->Response);
  }
  if (!finished) {
    // Given up: the thread goes on until WinInet lets it go, and still counts as in flight till then.
    response = TGatewayResponse{-1, std::string(), kExchangeGivenUpText, TTransportOutcome::NoCompleteAnswer, -1};
  }
  run->Let();
  return response;
}

void THTTPCustomAPI::Evaluate(const TGatewayResponse& response, const std::vector<int32_t>& expectedCodes) {
  EvaluateResponse(response.ResultCode, expectedCodes, response.Data, response.ErrorMessage, Error);
}

void THTTPCustomAPI::RunAttempts(TMapDataObj& job, const TGatewayRequest& request,
                                 const std::vector<int32_t>& expectedCodes, const TCheck& check) {
  if (job.Deadline == 0) job.Deadline = GetTickCount64() + kSendBoundMs;
  uint8_t attempt = 0;
  uint32_t pause = kRetryPauseMs;
  while (NextAttempt(attempt, kMaxAttempts, pause)) {
    ClearError(Error);
    const uint64_t now = GetTickCount64();
    const uint32_t budget = job.Deadline > now ? static_cast<uint32_t>(job.Deadline - now) : 0;
    if (budget < kMinAttemptMs && job.Attempts > 0) break;  // the last attempt's outcome stands
    const TGatewayResponse response =
        ExecuteGatewayRequest(request, std::max(budget, kMinAttemptMs), std::exchange(job.WhileFirstExchange, nullptr));
    ++job.Attempts;
    Evaluate(response, expectedCodes);
    if (check) check(response);
    const TAttemptVerdict verdict =
        JudgeAttempt(response.Transport, response.ResultCode, Error.Success, response.RetryAfterSeconds);
    Error.Outcome = verdict.Outcome;
    if (verdict.Outcome == TSendOutcome::Unknown) {
      const std::string why = response.ErrorMessage.empty() ? Error.Message : response.ErrorMessage;
      Error.Message = std::string(kMaybeSentText) + (why.empty() ? std::string() : " (" + why + ")");
    }
    job.Error = Error;
    if (!verdict.Retry) break;
    pause = verdict.PauseMs;
    // Another attempt that could not end before the deadline is not started.
    if (GetTickCount64() + pause + kMinAttemptMs > job.Deadline) break;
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
