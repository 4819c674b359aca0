// The embedded local server module: its own verbs, GETs into files, the plug-in answers, its pipe service
// under load, and the whole route request client -> pipe -> hosted module -> WinInet -> gateway.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "request/UHTTPIPCServer.h"
#include "request/UPlugInAPI.h"
#include "request/URemoteClient.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::GatewaySim;
using testing_support::ReadFileBytes;
using testing_support::SimAnswer;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

std::string UniqueName(const char* what) {
  static LONG n = 0;
  return std::string("SMSTEST-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&n));
}

class TTestModule : public TIPCDataModule {
 public:
  TTestModule(HWND owner, bool plugIn) : TIPCDataModule(owner), FName(UniqueName("MOD")), FPlugIn(plugIn) {}
  std::string GetServerName() const override { return FName; }
  bool PlugInAPIEnabled() const override { return FPlugIn; }

 private:
  std::string FName;
  bool FPlugIn;
};

struct Answer {
  std::string id;
  int result = 0;
  std::string data, error;
};

IMessageDataPtr Request(const std::string& methode, const std::string& url, const std::string& file = "") {
  IMessageDataPtr r = CreateMessageData();
  r->SetID("4711");
  TIPCDataModule::WriteAnsi(r.get(), u"methode", methode);
  TIPCDataModule::WriteAnsi(r.get(), u"url", url);
  if (!file.empty()) TIPCDataModule::WriteAnsi(r.get(), u"responseasFile", file);
  return r;
}

Answer Execute(TIPCDataModule& m, const IMessageDataPtr& request) {
  IMessageDataPtr response = CreateMessageData();
  m.ExecuteRequest(request.get(), response.get());
  return {response->GetID(), response->GetData().ReadInteger(u"result"),
          TIPCDataModule::ReadAnsi(response.get(), u"data"), TIPCDataModule::ReadAnsi(response.get(), u"errormessage")};
}

// Temporary and client-root folders of this process point into a private folder.
class ModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char old[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    oldTmp = old;
    SetEnvironmentVariableA("TMP", root.path().c_str());
    SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", oldTmp.c_str());
    SetSpecialFolderOverride(kCsidlCommonDocuments, "");
  }
  TempDir root;
  std::string oldTmp;
};

}  // namespace

TEST_F(ModuleFixture, ServiceVerbsAndTheirTexts) {
  TTestModule m(nullptr, true);
  m.Create();
  struct Case {
    const char* methode;
    int result;
    const char* data;
    const char* error;
  } cases[] = {
      {"running", 1, "Service OK", ""},
      {"propfind", -1, "", "propfind nicht vorhanden!"},
      {"GET", -1, "", "GET nicht vorhanden!"},
      {"plugin", 500, "", "job-1 nicht gefunden"},
  };
  for (const auto& c : cases) {
    const Answer a = Execute(m, Request(c.methode, "job-1"));
    EXPECT_EQ(a.id, "4711") << c.methode;
    EXPECT_EQ(a.result, c.result) << c.methode;
    EXPECT_EQ(a.data, c.data) << c.methode;
    EXPECT_EQ(a.error, c.error) << c.methode;
  }
  TTestModule off(nullptr, false);
  off.Create();
  const Answer a = Execute(off, Request("plugin", "job-1"));
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.error, "plugin PlugInAPI not Enabled!");
  EXPECT_EQ(off.Cron(), nullptr);
}

// A response file whose writing fails midway is removed, so a cut answer is never taken for a whole one.
TEST_F(ModuleFixture, AResponseFileThatFailsMidwayLeavesNoFile) {
  TBodyStream body;
  body.Bytes.assign((3u << 20) + 17, 'x');  // four chunks of at most 1 MiB
  const std::string file = root.file("answer.json");
  const struct {
    int failAt;           // the chunk (from 1) whose write fails; 0: none
    bool failsWithZero;   // "succeeds" but writes nothing
  } rows[] = {{1, false}, {2, false}, {4, false}, {3, true}, {0, false}};
  for (const auto& row : rows) {
    testing_support::WriteFileBytes(file, "an earlier answer");
    int chunks = 0;
    TIPCDataModule::WriteResponseToFile(file, body, [&](HANDLE f, const char* data, DWORD size, DWORD& written) {
      if (++chunks == row.failAt) {
        written = 0;
        return row.failsWithZero;
      }
      return WriteFile(f, data, size, &written, nullptr) != FALSE;
    });
    if (row.failAt == 0) {
      EXPECT_EQ(chunks, 4);
      EXPECT_TRUE(ReadFileBytes(file) == body.Bytes) << "the whole body";
    } else {
      EXPECT_EQ(chunks, row.failAt);
      EXPECT_FALSE(FileExists(file)) << "failed at chunk " << row.failAt;
    }
  }
}

TEST_F(ModuleFixture, TerminateClosesTheOwnerWindow) {
  HWND owner = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  TTestModule m(owner, false);
  m.Create();
  const Answer a = Execute(m, Request("terminate", ""));
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.id, "4711");
  // STATIC's default handling of WM_CLOSE destroys the window.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(owner); }, 5000));
}

TEST_F(ModuleFixture, GetIntoAFile) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  sim.Script("/ok", SimAnswer{200, "K\xC3\xB6rper\x01\x02", "application/octet-stream"});  // UTF-8 bytes
  sim.Script("/missing", SimAnswer{404, "nicht da", "text/plain"});
  TTestModule m(nullptr, false);
  m.Create();
  const std::string okFile = root.file("ok.bin"), errFile = root.file("err.txt");

  Answer a = Execute(m, Request("get", sim.Url("/ok"), okFile));
  EXPECT_EQ(a.result, 200);
  EXPECT_EQ(a.data, "") << "the body went to the file";
  EXPECT_EQ(ReadFileBytes(okFile), "K\xC3\xB6rper\x01\x02") << "raw bytes, not decoded";

  a = Execute(m, Request("get", sim.Url("/missing"), errFile));
  EXPECT_EQ(a.result, 404);
  EXPECT_EQ(a.error, "HTTP Error: 404");
  EXPECT_EQ(a.data, "");
  EXPECT_EQ(ReadFileBytes(errFile), "nicht da") << "the error body is written too";

  a = Execute(m, Request("get", sim.Url("/ok"), root.file("no\\such\\folder\\x.bin")));
  EXPECT_EQ(a.result, 200) << "a file that cannot be written changes nothing in the answer";
  EXPECT_FALSE(FileExists(root.file("no\\such\\folder\\x.bin")));

  a = Execute(m, Request("get", sim.Url("/ok")));
  EXPECT_EQ(a.result, 200);
  EXPECT_EQ(a.data, "K\xF6rper\x01\x02") << "without a file the body comes back as data";
}

TEST_F(ModuleFixture, ConcurrentGetsWriteTheirOwnFiles) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  TTestModule m(nullptr, false);
  m.Create();
  constexpr int kClients = 8;
  for (int i = 0; i < kClients; ++i)
    sim.Script("/f" + std::to_string(i), SimAnswer{200, "Antwort " + std::to_string(i), "text/plain", {}, 150});
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      Execute(m, Request("get", sim.Url("/f" + std::to_string(i)), root.file("f" + std::to_string(i) + ".txt")));
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(ReadFileBytes(root.file("f" + std::to_string(i) + ".txt")), "Antwort " + std::to_string(i));
}

TEST_F(ModuleFixture, PluginAnswersWhatTheSchedulerFiled) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  sim.Script("/job", SimAnswer{200, "{\"stand\":42}", "application/json"});
  TTestModule m(nullptr, true);
  m.Create();
  // A stored request for the job, in the message layout, and the job file pointing at it.
  IMessageDataPtr stored = CreateMessageData();
  TIPCDataModule::WriteAnsi(stored.get(), u"methode", "get");
  TIPCDataModule::WriteAnsi(stored.get(), u"url", sim.Url("/job"));
  testing_support::WriteFileBytes(root.file("req.bin"),
                                  std::string(reinterpret_cast<const char*>(stored->GetData().Memory()),
                                              static_cast<size_t>(stored->GetData().Size())));
  ForceDirectories(TRACron::JobsFolder());
  std::string storage = root.file("req.bin");
  ReplaceAll(storage, "\\", "\\\\");
  testing_support::WriteFileBytes(TRACron::JobsFolder() + "job.json",
                                  "{\"UID\":\"wetter\",\"StorageFileName\":\"" + storage + "\"}");
  EXPECT_EQ(Execute(m, Request("plugin", "wetter")).result, 500);
  m.Cron()->CheckJobs();
  const Answer a = Execute(m, Request("plugin", "wetter"));
  EXPECT_EQ(a.result, 200);
  EXPECT_EQ(a.data, "{\"stand\":42}");
  EXPECT_EQ(a.error, "");
}

TEST_F(ModuleFixture, TwentyConcurrentPipeClients) {
  TTestModule m(nullptr, false);
  m.Create();
  constexpr int kClients = 20;
  std::vector<int> results(kClients, 0);
  std::vector<std::string> data(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      TRAClient client;
      client.IPCClient().SetServerName(m.GetServerName());
      IMessageDataPtr response;
      client.Execute("running", "", response);
      results[i] = client.LastResult().ResultCode;
      data[i] = client.LastResult().Data;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(data[i], "Service OK") << i;
  }
}

// request client -> named pipe -> module in its own host process -> WinInet -> gateway simulator.
TEST(ModuleHost, PipeRouteEndToEndAndTerminate) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  sim.Script("/api", SimAnswer{200, "{\"ok\":true}", "application/json"});
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  dir = dir.substr(0, dir.find_last_of('\\'));
  dir = dir.substr(0, dir.find_last_of('\\'));
  dir = dir.substr(0, dir.find_last_of('\\'));
  const std::string exe = dir + "\\tools\\module_host\\module_host.exe";
  const std::string name = UniqueName("HOST"), ready = "Local\\" + name + "-ready";
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  std::string cmd = "\"" + exe + "\" --name " + name + " --ready " + ready;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  const HANDLE waits[2] = {readyEvent, pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0) << "the host did not come up";
  CloseHandle(readyEvent);

  {
    TRAClient client;  // no handler: the pipe route
    client.IPCClient().SetServerName(name);
    client.Headers().Add("X-Probe=a=b");
    TIPCDataModule::WriteAnsi(client.Request().get(), u"url", sim.Url("/api?q=1"));
    IMessageDataPtr response;
    client.Execute("post", "{\"n\":1}", response);
    EXPECT_EQ(client.LastResult().ResultCode, 200);
    EXPECT_EQ(client.LastResult().Data, "{\"ok\":true}");
  }
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, sim.Prefix() + "/api?q=1");
  EXPECT_EQ(requests[0].Header("X-Probe"), "a=b");
  EXPECT_EQ(requests[0].body, "{\"n\":1}");

  {
    TRAClient client;
    client.IPCClient().SetServerName(name);
    IMessageDataPtr response;
    client.Execute("terminate", "", response);
    EXPECT_EQ(client.LastResult().ResultCode, -1);
  }
  DWORD code = 99;
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0) << "terminate ends the host";
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
}
