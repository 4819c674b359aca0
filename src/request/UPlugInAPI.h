// The plug-in scheduler: once a minute it looks at the job files below the client root's
// "RACron.Jobs\" folder, runs every job whose interval has passed through the module's request handler,
// and files an answer with result 200 under the job's UID for a later "plugin" request.
//
// Everything but GetJobResponse runs on the thread that created the scheduler, from its hidden window's
// timer, so jobs run one after the other. GetJobResponse is called from the pipe server's workers; the
// filed-UID list and its lock are the only state both sides share.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/UMessageData.h"

// A request handler: fills the response message for the request message.
using TExecuteRequestHandler = std::function<void(IMessageData* request, IMessageData* response)>;

// True when a job's UID can name its answer file (UID + ".json") inside the answers folder: not empty, no
// path separator, drive colon or other character Windows forbids in file names, no control character, no
// "..", and not a device name such as "con" or "lpt1" (with or without an extension). The jobs folder lies
// below the common documents folder, which every local account can write, so a job must not be able to
// file its answer anywhere else.
bool IsValidJobUID(const std::string& uid);

class TRACustomCron {
 public:
  virtual ~TRACustomCron() = default;
  virtual int GetJobResponse(const std::string& uid, const std::string& content, std::string& data,
                             std::string& errorMessage) = 0;
  TExecuteRequestHandler OnExecuteRequest;
};

class TRACron : public TRACustomCron {
 public:
  static constexpr UINT_PTR kTimerId = 174;
  static constexpr UINT kDefaultPeriodMs = 60000;
  static constexpr int kDefaultIntervalSec = 300;

  // periodMs exists for tests; the module always uses the one-minute period.
  explicit TRACron(UINT periodMs = kDefaultPeriodMs);
  ~TRACron() override;
  TRACron(const TRACron&) = delete;
  TRACron& operator=(const TRACron&) = delete;

  int GetJobResponse(const std::string& uid, const std::string& content, std::string& data,
                     std::string& errorMessage) override;

  // One look at every job file; the timer's work. Returns at once while another check runs.
  void CheckJobs();

  // The folders the scheduler works in.
  static std::string JobsFolder();
  static std::string AnswersFolder();

  HWND Window() const { return FWindow; }

 private:
  static LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Runs one job; true once the request handler has returned.
  template <typename Json>
  bool RunJob(const Json& job);
  void StoreJobResponse(const std::string& uid, const std::string& data);

  HWND FWindow = nullptr;
  bool FBusy = false;
  std::mutex FUIDLock;
  std::vector<std::string> FUIDs;
};
