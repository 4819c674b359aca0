#include "sending/USendEngine.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "history/USentLog.h"
#include "settings/USettings.h"

namespace {

std::atomic<bool> gSending{false};

// Held while a log entry is written, and for good by a process that is about to end.
std::timed_mutex& FilingLock() {
  static auto* lock = new std::timed_mutex;  // never destroyed: a worker may file while the process ends
  return *lock;
}

constexpr char kBusyText[] =
    "Es wird bereits eine SMS gesendet. Bitte warten Sie, bis deren Ergebnis feststeht.";

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('\\');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash);
}

// Files the message; true when its folder was made for it.
bool File(const TSendJob& job, TSendReport& report) {
  if (job.LogFileName.empty()) return false;
  std::lock_guard<std::timed_mutex> hold(FilingLock());
  try {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const bool folderCreated = WriteLogEntry(job.LogFileName, job.LogText, report.SentNumber, job.AccountName, now);
    report.Filed = true;
    return folderCreated;
  } catch (const std::exception& e) {
    report.FileError = e.what();
  } catch (...) {
    report.FileError = "Unbekannter Fehler";
  }
  return false;
}

// The provider call itself; fills Outcome, Code, Message, Attempts and SentNumber. While the first request
// is on its way, the addressee's log folder is made (folderMade: by this call), so that filing an accepted
// message is one new file: under Wine, making a new name in a folder of many costs about as much as the
// rest of the filing.
void RunProvider(const TSendJob& job, const std::string& folder, TSendReport& report, bool& folderMade) {
  const TAPIRegister* entry = ProviderRegistry().Find(job.AccountName);
  if (!entry) {
    report.Message = "Unbekannter Anbieter: " + job.AccountName;
    return;
  }
  std::unique_ptr<THTTPCustomAPI> api = entry->APIClass();
  auto record = THTTPCustomAPI::NewJob(job.AccountName, job.AccountHttpName, job.UserName, job.Password, job.From,
                                       job.Number, job.Text);
  record->Deadline = GetTickCount64() + job.BoundMs;
  if (!folder.empty())
    record->WhileFirstExchange = [&folderMade, folder] { folderMade = CreateDirectoryA(folder.c_str(), nullptr) != 0; };
  api->Bind(record.release());
  TExecuteResult result;
  api->Run(result);
  // The record comes back in the result, or stays with the provider object when the call raised.
  std::unique_ptr<TAPIJobRecord> handedOn(result.Job);
  const auto* done = dynamic_cast<const TMapDataObj*>(result.Job ? result.Job : api->JobRecord());
  report.Outcome = result.Error.Success ? TSendOutcome::Sent : result.Error.Outcome;
  report.Code = result.Error.Code;
  report.Message = result.Error.Message;
  if (done) {
    report.Attempts = done->Attempts;
    report.SentNumber = done->Number;
  }
  // A call that raised before its first exchange cannot have sent anything.
  if (!result.Job && report.Attempts == 0) report.Outcome = TSendOutcome::NoConnection;
}

}  // namespace

TSendJob AccountJob(const TSettingsValues& settings) {
  TSendJob job;
  job.AccountName = settings.AccountName;
  job.AccountHttpName = settings.AccountHttpName;
  job.UserName = settings.UserName;
  job.Password = settings.Password;
  job.From = settings.From;
  return job;
}

bool SendEngineBusy() { return gSending.load() || ExchangesInFlight() > 0; }

TSendReport SendMessageNow(const TSendJob& job) {
  TSendReport report;
  if (gSending.exchange(true)) {
    report.Message = kBusyText;
    return report;
  }
  struct EndSend {
    ~EndSend() { gSending = false; }
  } endSend;
  if (ExchangesInFlight() > 0) {
    // An exchange given up earlier is still inside WinInet: a second request now could race it.
    report.Message = kBusyText;
    return report;
  }
  const std::string folder = FolderOf(job.LogFileName);
  bool folderMade = false;
  try {
    RunProvider(job, folder, report, folderMade);
  } catch (const std::exception& e) {
    report.Outcome = report.Attempts > 0 ? TSendOutcome::Unknown : TSendOutcome::NoConnection;
    report.Message = e.what();
  } catch (...) {
    report.Outcome = report.Attempts > 0 ? TSendOutcome::Unknown : TSendOutcome::NoConnection;
    report.Message = "Unbekannter Fehler";
  }
  // A folder made for this message holds nothing older; any other has its old entries cleared.
  const bool folderCreated = (report.Sent() && File(job, report)) || folderMade;
  if (!report.Sent() && folderMade) {
    RemoveDirectoryA(folder.c_str());  // made for this message, and it holds nothing
  } else if (!folderCreated) {
    try {
      DeleteOldFiles(folder);
    } catch (...) {
      // Old entries that stay are no harm to this message.
    }
  }
  return report;
}

bool HoldFilingForExit(DWORD waitMs) {
  return FilingLock().try_lock_for(std::chrono::milliseconds(waitMs));  // never released: the process ends
}

namespace {

class TEngineSendCall : public TBase_API {
 public:
  explicit TEngineSendCall(TSendJob job) : FSendJob(std::move(job)) {}
  void CallPooled(TBase_API*, TExecuteResult& result) override {
    auto record = std::make_unique<TSendReportRecord>();
    record->Report = SendMessageNow(FSendJob);
    const TSendReport& r = record->Report;
    result.Error.Code = r.Code;
    result.Error.Message = r.Message;
    result.Error.Success = r.Sent();
    result.Error.Outcome = r.Outcome;
    result.Job = record.release();
  }

 private:
  TSendJob FSendJob;
};

}  // namespace

void QueueEngineSend(TAPIAccess& access, const TSendJob& job, int32_t tag) {
  auto call = std::make_unique<TEngineSendCall>(job);
  call.release()->Queue(access, tag, nullptr);
}
