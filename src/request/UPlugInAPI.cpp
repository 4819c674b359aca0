#include "request/UPlugInAPI.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/UAnsi.h"
#include "util/UDIFileFinder.h"
#include "util/UDateTime.h"
#include "util/UFileUtils.h"

namespace {

// Job files keep their members in the order they were written, so a rewrite changes only LastDateTime.
using Json = nlohmann::ordered_json;

const char kWindowClass[] = "TRACronWindow";

std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

bool HasJsonExtension(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return LowerAscii(path.substr(dot)) == ".json";
}

// A job has about a dozen members. The ordered object that keeps them in their written order looks each new
// member up among those before it, so an object with tens of thousands of members would cost quadratic time
// on the scheduler's thread every minute. Such a file is no job: it is skipped like a file that is not JSON,
// and members past the limit are not even stored, so reading it stays linear in its size.
constexpr size_t kMaxJobMembers = 1024;

bool LoadJob(const std::string& path, Json& job) {
  TMemoryStream bytes;
  LoadStreamFromFile(bytes, path);
  std::vector<size_t> members;  // one count per object still open
  bool tooMany = false;
  const Json::parser_callback_t limit = [&](int, Json::parse_event_t event, Json&) {
    if (tooMany) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
        members.push_back(0);
        break;
      case Json::parse_event_t::object_end:
        if (!members.empty()) members.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!members.empty() && ++members.back() > kMaxJobMembers) tooMany = true;
        break;
      default:
        break;
    }
    return !tooMany;
  };
  job = Json::parse(bytes.begin(), bytes.end(), limit, false);
  return !tooMany && job.is_object();
}

// Job files are JSON, so their texts are UTF-8; file names and answers are the program's 8-bit text.
std::string MemberAnsi(const Json& job, const char* name) {
  auto it = job.find(name);
  return it != job.end() && it->is_string() ? Utf8ToAnsi(it->template get<std::string>()) : std::string();
}

// A member holding a count of seconds. A value that is not a number or does not fit (negative, beyond the
// 32-bit range, not finite) counts as missing: converting it to int unchecked would be undefined, and
// "4294967297" would wrap to 1.
int MemberSeconds(const Json& job, const char* name) {
  auto it = job.find(name);
  if (it == job.end() || !it->is_number()) return 0;
  constexpr int kMax = std::numeric_limits<int>::max();
  if (it->is_number_unsigned()) {
    const auto v = it->template get<uint64_t>();
    return v <= static_cast<uint64_t>(kMax) ? static_cast<int>(v) : 0;
  }
  if (it->is_number_integer()) {
    const auto v = it->template get<int64_t>();
    return v >= 0 && v <= kMax ? static_cast<int>(v) : 0;
  }
  const double v = it->template get<double>();
  return std::isfinite(v) && v >= 0 && v <= kMax ? static_cast<int>(v) : 0;
}

void SaveJob(const std::string& path, const Json& job) {
  const std::string text = job.dump(2);
  const TMemoryStream bytes(text.begin(), text.end());
  for (int attempt = 1; attempt <= 5; ++attempt) {
    try {
      ForceFileFolder(path);
      TBetterFileStream out(path, true, true);
      out.Write(bytes.data(), bytes.size());
      return;
    } catch (...) {
      if (attempt == 5) return;  // a job file that cannot be rewritten simply runs again next time
    }
    Sleep(100);
  }
}

}  // namespace

bool IsValidJobUID(const std::string& uid) {
  if (uid.empty() || uid.find("..") != std::string::npos) return false;
  for (const unsigned char c : uid)
    if (c < 32 || std::strchr("\\/:*?\"<>|", c)) return false;
  // Device names stay devices whatever extension follows, and Windows drops trailing blanks and dots.
  std::string base = uid.substr(0, uid.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  base = LowerAscii(base);
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const char* device : kDevices)
    if (base == device) return false;
  // COM1-COM9 and LPT1-LPT9, also with the superscript digits 1, 2 and 3 of Windows-1252.
  if (base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0)) {
    const unsigned char d = static_cast<unsigned char>(base[3]);
    if ((d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return false;
  }
  return true;
}

TRACron::TRACron(UINT periodMs) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);  // fails harmlessly when a second scheduler registers it again
  FWindow = CreateWindowA(kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (FWindow) {
    SetWindowLongPtrA(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetTimer(FWindow, kTimerId, periodMs, nullptr);
  }
}

TRACron::~TRACron() {
  {
    std::lock_guard<std::mutex> lock(FUIDLock);
    FUIDs.clear();
  }
  if (FWindow) {
    KillTimer(FWindow, kTimerId);
    SetWindowLongPtrA(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
  }
}

LRESULT CALLBACK TRACron::WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER && wParam == kTimerId) {
    if (auto* self = reinterpret_cast<TRACron*>(GetWindowLongPtrA(wnd, GWLP_USERDATA))) {
      try {
        self->CheckJobs();
      } catch (...) {
        // Nothing may leave a window procedure; a failed check is retried at the next tick.
      }
    }
  } else if (msg == WM_QUERYENDSESSION) {
    return 1;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

std::string TRACron::JobsFolder() { return GetClientRoot() + "RACron.Jobs\\"; }
std::string TRACron::AnswersFolder() { return GetTempFolder("RAServer.TempResponse"); }

void TRACron::CheckJobs() {
  if (FBusy) return;
  FBusy = true;
  struct ClearBusy {
    bool& flag;
    ~ClearBusy() { flag = false; }
  } clearBusy{FBusy};

  TDIFileFinder finder;
  finder.SetSearchFolder(JobsFolder());
  finder.FileFilter = true;
  finder.FolderFilter = false;
  finder.Recurse = true;
  while (finder.FindNext()) {
    const std::string path = finder.FoundPath();
    if (!HasJsonExtension(path)) continue;
    Json job;
    try {
      if (!LoadJob(path, job)) continue;
    } catch (...) {
      continue;
    }
    if (!IsValidJobUID(MemberAnsi(job, "UID"))) continue;  // skipped like a file that is not JSON
    TDateTime last = 0;  // day zero: a job that never ran is due
    if (!ISO8601ToDateTime(MemberAnsi(job, "LastDateTime"), last)) last = 0;
    int interval = MemberSeconds(job, "IntervalInSec");
    if (interval == 0) interval = kDefaultIntervalSec;
    const TDateTime now = NowLocal();
    const double elapsed = std::fabs(now - last) * kMsPerDay < 1.0 ? 0.0 : (now - last) * 86400.0;
    if (elapsed >= interval && RunJob(job)) {
      job["LastDateTime"] = DateTimeToISO8601(NowLocal());
      SaveJob(path, job);
    }
  }
}

template <typename JsonT>
bool TRACron::RunJob(const JsonT& job) {
  try {
    IMessageDataPtr request = CreateMessageData();
    IMessageDataPtr response = CreateMessageData();
    TMemoryStream bytes;
    const std::string storage = MemberAnsi(job, "StorageFileName");
    if (!storage.empty()) LoadStreamFromFile(bytes, storage);
    request->GetData().LoadFromBytes(std::move(bytes));
    request->SetID(std::to_string(NewUniqueNumber()));
    if (!OnExecuteRequest) return false;
    OnExecuteRequest(request.get(), response.get());
    // The job has run once its handler returned, whatever the answer: a request that keeps failing is
    // then retried once per interval instead of once a minute.
    try {
      if (response->GetData().ReadInteger(u"result") == 200)
        StoreJobResponse(MemberAnsi(job, "UID"), WideToAnsi(response->GetData().ReadString(u"data")));
    } catch (...) {
      // An answer that cannot be filed leaves the earlier one in place.
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TRACron::StoreJobResponse(const std::string& uid, const std::string& data) {
  std::lock_guard<std::mutex> lock(FUIDLock);
  if (std::find(FUIDs.begin(), FUIDs.end(), uid) == FUIDs.end()) FUIDs.push_back(uid);
  SaveStreamToFile(TMemoryStream(data.begin(), data.end()), AnswersFolder() + uid + ".json");
}

int TRACron::GetJobResponse(const std::string& uid, const std::string& /*content*/, std::string& data,
                            std::string& errorMessage) {
  std::lock_guard<std::mutex> lock(FUIDLock);
  try {
    const std::string file = AnswersFolder() + uid + ".json";
    if (std::find(FUIDs.begin(), FUIDs.end(), uid) != FUIDs.end() && FileExists(file)) {
      TMemoryStream bytes;
      LoadStreamFromFile(bytes, file);
      data.assign(bytes.begin(), bytes.end());
      errorMessage.clear();
      return 200;
    }
  } catch (...) {
  }
  data.clear();
  errorMessage = uid + " nicht gefunden";
  return 500;
}
