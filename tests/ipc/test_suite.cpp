// Suite service client against real simulator processes on real pipes: the choice of instance by data
// folder and by parent process, where later commands go, the retries and the raised error text, and the
// request the service receives. TMP and TEMP point at a private folder for this process and its
// simulators, so the service list file never touches the user's real temporary folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "ipc/USuiteService.h"
#include "suite_sim/SuiteSimLauncher.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"
#include "util/ScopedWin.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

std::string Env(const char* name) {
  char buf[32768];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

const std::string kBS(1, '\x08');

class SuiteService : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTmp_ = Env("TMP");
    savedTemp_ = Env("TEMP");
    SetEnvironmentVariableA("TMP", tmp_.path().c_str());
    SetEnvironmentVariableA("TEMP", tmp_.path().c_str());
    ASSERT_EQ(GetTempFolder(), tmp_.path() + "KVTempDir\\");
    SetCurrentServerName("");
    ForgetWrittenOffServers();
    prefix_ = "SMS-SUITE-TEST-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
  }
  void TearDown() override {
    SetCurrentServerName("");
    SetEnvironmentVariableA("TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    SetEnvironmentVariableA("TEMP", savedTemp_.empty() ? nullptr : savedTemp_.c_str());
  }

  // Starts a simulator named prefix + suffix that answers DBPATH with dbPath (when not empty).
  void StartSim(TSuiteSimProcess& sim, const std::string& suffix, const std::string& dbPath,
                TSuiteSimProcess::Options o = {}) {
    o.Name = prefix_ + suffix;
    if (!dbPath.empty()) o.Answers["DBPATH"] = dbPath;
    if (!o.Answers.count("GETJSONADRESS")) o.Answers["GETJSONADRESS"] = "{\"from\":\"" + suffix + "\"}";
    ASSERT_TRUE(sim.Start(o)) << sim.LastError();
  }
  std::string Name(const std::string& suffix) const { return prefix_ + suffix; }
  std::vector<std::string> ListLines() {
    TStringList l;
    ReadServiceList(&l);
    return l.Strings;
  }

  TempDir tmp_;
  std::string savedTmp_, savedTemp_, prefix_;
};

}  // namespace

TEST_F(SuiteService, WithoutServiceListEverythingIsEmpty) {
  ASSERT_FALSE(FileExists(ServiceListFileName()));
  EXPECT_EQ(ReadServiceList(), "");
  EXPECT_EQ(ReadIPCValueSync("DBPATH"), "");
  EXPECT_EQ(ReadIPCValueSync("GETJSONADRESS"), "");
  ForceDirectories(tmp_.file("Data"));
  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Data\\")), "");
  EXPECT_EQ(SelectServerByParentProcess(), "");
  EXPECT_EQ(CurrentServerName(), "");
}

// The simulators put themselves into the list in start order and take themselves out when they stop.
TEST_F(SuiteService, SimulatorsMaintainTheServiceList) {
  {
    TSuiteSimProcess a, b;
    StartSim(a, "A", "");
    StartSim(b, "B", "");
    EXPECT_EQ(ListLines(), (std::vector<std::string>{Name("A"), Name("B")}));
    EXPECT_EQ(ReadServiceList(), Name("A"));
    a.Stop();
    EXPECT_EQ(a.ExitCode(), 0u);
    EXPECT_EQ(ListLines(), (std::vector<std::string>{Name("B")}));
  }
  EXPECT_FALSE(FileExists(ServiceListFileName()));
}

// Two instances; only B serves the data folder (in another letter case and written the long way round).
// B is chosen, and from then on commands go to B; before that they went to A, the first line.
TEST_F(SuiteService, DataFolderChoosesTheMatchingInstanceAndLaterCommandsGoThere) {
  ForceDirectories(tmp_.file("Suite\\Data"));
  ForceDirectories(tmp_.file("Other"));
  std::string upper = tmp_.file("Suite\\Data\\");
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  TSuiteSimProcess a, b;
  StartSim(a, "A", tmp_.file("Other\\"));
  StartSim(b, "B", upper);

  EXPECT_EQ(ReadIPCValueSync("GETJSONADRESS"), "{\"from\":\"A\"}");  // nothing chosen: the first line
  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Missing\\")), "");
  EXPECT_EQ(CurrentServerName(), "");

  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Suite\\Other\\..\\Data\\")), Name("B"));
  EXPECT_EQ(CurrentServerName(), Name("B"));
  EXPECT_EQ(ReadIPCValueSync("GETJSONADRESS"), "{\"from\":\"B\"}");
  EXPECT_EQ(ReadIPCValueSync("DBPATH"), upper);

  // A later failed selection keeps the choice.
  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Missing\\")), "");
  EXPECT_EQ(CurrentServerName(), Name("B"));

  // The answer the choice was made by comes back as sent, so the caller need not ask DBPATH again; a
  // choice that found nothing leaves it empty.
  std::string dbPath = "stale";
  SelectSuiteServer(tmp_.file("Suite\\Data"), &dbPath);
  EXPECT_EQ(dbPath, upper);
  dbPath = "stale";
  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Missing\\"), &dbPath), "");
  EXPECT_EQ(dbPath, "stale") << "untouched when no instance was chosen";
}

TEST_F(SuiteService, NormalisedFolderIsFullLowerCasePath) {
  const std::string base = tmp_.path();
  std::string lower = base + "abc\\ÄÖ\\";
  CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  EXPECT_EQ(NormalizeDataFolder(base + "ABC\\x\\..\\ÄÖ\\"), lower);
  EXPECT_EQ(NormalizeDataFolder(""), "");
}

// What the service receives: COMMAND, INDEX -1, SYNC true, and DATA only with an argument.
TEST_F(SuiteService, RequestCarriesCommandIndexSyncAndOptionalData) {
  TSuiteSimProcess sim;
  TSuiteSimProcess::Options o;
  o.LogFile = tmp_.file("requests.log");
  o.AnswersFile = tmp_.file("answers.txt");
  WriteFileBytes(o.AnswersFile, "OFFICEMETRICS=100,200,640,480\r\n");
  StartSim(sim, "LOG", "C:\\Data\\", o);
  TIPCResult r;
  EXPECT_EQ(SendServiceCommand("DBPATH", Name("LOG"), "", r), "C:\\Data\\");
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.ComputerName, ".");
  EXPECT_EQ(r.ServerName, Name("LOG"));
  EXPECT_EQ(SendServiceCommand("UNKNOWN", Name("LOG"), "arg", r), "");  // answered, without DATA
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(SendServiceCommand("OFFICEMETRICS", Name("LOG"), "", r), "100,200,640,480");
  EXPECT_EQ(ReadFileBytes(o.LogFile), "DBPATH|-1|true|-\r\nUNKNOWN|-1|true|arg\r\nOFFICEMETRICS|-1|true|-\r\n");
}

// Up to three attempts: a service that drops two connections still answers the third; one that drops
// three gives an empty value. Asked to raise, the first failure raises with the transport's details.
TEST_F(SuiteService, ReadRetriesThreeTimesAndRaisesOnlyWhenAsked) {
  struct Case {
    int failFirst;
    bool raise;
    const char* want;
    int wantRequests;
  } cases[] = {{2, false, "C:\\D\\", 3}, {3, false, "", 3}, {1, true, nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failFirst);
    const std::string suffix = "RETRY" + std::to_string(c.failFirst);
    TSuiteSimProcess sim;
    TSuiteSimProcess::Options o;
    o.LogFile = tmp_.file(suffix + ".log");
    o.FailFirst = c.failFirst;
    o.Register = false;
    StartSim(sim, suffix, "C:\\D\\", o);
    SetCurrentServerName(Name(suffix));
    if (c.raise) {
      try {
        ReadIPCValueSync("DBPATH", true);
        ADD_FAILURE() << "no exception";
      } catch (const TIPCClientException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Named Pipe Error [ReadIPCValueSync]\r\nErrorDesc: ReadFile failed while reading message ID "
                  "length\r\nComputerName: .\r\nServerName: " + Name("RETRY1"));
      }
    } else {
      EXPECT_EQ(ReadIPCValueSync("DBPATH"), c.want);
    }
    const std::string log = ReadFileBytes(o.LogFile);
    int lines = 0;
    for (char ch : log) lines += ch == '\n';
    EXPECT_EQ(lines, c.wantRequests);
  }
  SetCurrentServerName(Name("NOBODY"));
  try {
    ReadIPCValueSync("DBPATH", true);
    ADD_FAILURE() << "no exception";
  } catch (const TIPCClientException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Named Pipe Error [ReadIPCValueSync]\r\nErrorDesc: WriteFile failed while writing message ID\r\n"
              "ComputerName: .\r\nServerName: " + Name("NOBODY"));
  }
}

// A suite that hangs, or a list line naming an instance that is gone, costs one bounded exchange; after
// that the instance is written off and later commands to it return at once without a connection.
TEST_F(SuiteService, HungOrVanishedInstanceIsAskedOnceWithinTheBound) {
  struct Case {
    const char* suffix;
    bool hang;
  } cases[] = {{"HANG", true}, {"GONE", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    TSuiteSimProcess sim;
    TSuiteSimProcess::Options o;
    o.Hang = c.hang;
    o.NotRunning = !c.hang;
    o.Register = false;
    o.LogFile = tmp_.file(std::string(c.suffix) + ".log");
    StartSim(sim, c.suffix, "C:\\D\\", o);
    SetCurrentServerName(Name(c.suffix));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(ReadIPCValueSync("DBPATH"), "");
    EXPECT_LT(GetTickCount64() - start, 5000u) << "bounded by about a second, not by minutes";
    EXPECT_TRUE(IsServerWrittenOff(Name(c.suffix)));
    TIPCResult r;
    EXPECT_EQ(SendServiceCommand("GETJSONADRESS", Name(c.suffix), "", r), "");
    EXPECT_FALSE(r.Success);
    EXPECT_FALSE(r.ErrorDesc.empty()) << "the failure that wrote it off";
    EXPECT_EQ(ReadIPCValueSync("OFFICEMETRICS"), "");
    // The hung service saw exactly one request: no second attempt, no later command.
    EXPECT_EQ(ReadFileBytes(o.LogFile), c.hang ? "DBPATH|-1|true|-\r\n" : "<missing>");
  }
}

// A write-off is not for good: an instance that hung once is asked again after a hand-over forgets the
// write-offs (or after kWriteOffLapseMs), so a later message is filed under its own addressee.
TEST_F(SuiteService, WrittenOffInstanceIsAskedAgainOnceForgotten) {
  {
    TSuiteSimProcess hung;
    TSuiteSimProcess::Options o;
    o.Hang = true;
    o.Register = false;
    StartSim(hung, "BACK", "C:\\D\\", o);
    SetCurrentServerName(Name("BACK"));
    EXPECT_EQ(ReadIPCValueSync("DBPATH"), "");
    ASSERT_TRUE(IsServerWrittenOff(Name("BACK")));
  }
  TSuiteSimProcess live;
  TSuiteSimProcess::Options o;
  o.Register = false;
  StartSim(live, "BACK", "C:\\D\\", o);
  EXPECT_EQ(ReadIPCValueSync("DBPATH"), "") << "still written off: answered at once without asking";
  ForgetWrittenOffServers();
  EXPECT_EQ(ReadIPCValueSync("DBPATH"), "C:\\D\\");
  EXPECT_FALSE(IsServerWrittenOff(Name("BACK")));
}

// Dead lines before the live instance do not keep the selection from finding it.
TEST_F(SuiteService, SelectionPassesOverHungAndVanishedInstances) {
  ForceDirectories(tmp_.file("Data"));
  TSuiteSimProcess gone, hung, live;
  TSuiteSimProcess::Options dead;
  dead.NotRunning = true;
  StartSim(gone, "GONE", "", dead);
  TSuiteSimProcess::Options stuck;
  stuck.Hang = true;
  StartSim(hung, "HANG", "", stuck);
  StartSim(live, "LIVE", tmp_.file("Data\\"));
  ASSERT_EQ(ListLines(), (std::vector<std::string>{Name("GONE"), Name("HANG"), Name("LIVE")}));
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(SelectServerByDataFolder(tmp_.file("Data\\")), Name("LIVE"));
  EXPECT_LT(GetTickCount64() - start, 5000u);
  EXPECT_TRUE(IsServerWrittenOff(Name("GONE")));
  EXPECT_TRUE(IsServerWrittenOff(Name("HANG")));
  EXPECT_FALSE(IsServerWrittenOff(Name("LIVE")));
  EXPECT_EQ(ReadIPCValueSync("GETJSONADRESS"), "{\"from\":\"LIVE\"}");
}

// A simulator's default SERVERPROCESS answer names the process that started it, found through the
// process snapshot: so this checks the parent lookup end to end.
TEST_F(SuiteService, ParentProcessIdComesFromTheSnapshot) {
  TSuiteSimProcess sim;
  StartSim(sim, "PARENT", "");
  TIPCResult r;
  EXPECT_EQ(SendServiceCommand("SERVERPROCESS", Name("PARENT"), "", r),
            Name("PARENT") + kBS + std::to_string(GetCurrentProcessId()));
}

namespace {

// The selection looks for this process's parent, which only a child of the test can know: the test starts
// itself again to run DISABLED_SelectInChild, which writes what it chose to the file named in
// SMS_SUITE_CHILD_OUT. The child inherits TMP, so it reads the same service list.
bool SelectByParentInChild(const std::string& outFile, std::string& got, std::string& current) {
  char module[MAX_PATH];
  const DWORD m = GetModuleFileNameA(nullptr, module, MAX_PATH);
  if (m == 0 || m >= MAX_PATH) return false;
  std::string cmd = std::string("\"") + module +
                    "\" --gtest_filter=SuiteServiceChild.DISABLED_SelectInChild --gtest_also_run_disabled_tests";
  DeleteFileA(outFile.c_str());
  SetEnvironmentVariableA("SMS_SUITE_CHILD_OUT", outFile.c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(module, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                                 &si, &pi);
  SetEnvironmentVariableA("SMS_SUITE_CHILD_OUT", nullptr);
  if (!ok) return false;
  win::ScopedKernelObject process(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return false;
  }
  const std::string out = ReadFileBytes(outFile);
  const size_t bar = out.find('|');
  if (bar == std::string::npos) return false;
  got = out.substr(0, bar);
  current = out.substr(bar + 1);
  return true;
}

}  // namespace

TEST(SuiteServiceChild, DISABLED_SelectInChild) {
  const std::string out = Env("SMS_SUITE_CHILD_OUT");
  ASSERT_FALSE(out.empty());
  const std::string got = SelectServerByParentProcess();
  WriteFileBytes(out, got + "|" + CurrentServerName());
}

// Selection by parent process. The service list is written by the test so that a line may name a service
// that does not run ("DEAD"); each running instance answers SERVERPROCESS with a given text.
TEST_F(SuiteService, ParentProcessSelectionFollowsTheSplitRules) {
  const std::string P = std::to_string(GetCurrentProcessId());  // the child's parent
  const std::string other = std::to_string(GetCurrentProcessId() + 1000003);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines;  // suffix, answer ("" = no instance runs)
    std::string want;                                        // chosen name, "" for none
  };
  const std::vector<Case> cases = {
      {"matching pid", {{"X", "X" + kBS + other}, {"Y", "ANY" + kBS + P}}, Name("Y")},
      {"three parts never match; the default answers and stays", {{"X", "X" + kBS + P + kBS + "1"}}, ""},
      {"no backspace never matches", {{"X", "X" + P}}, ""},
      {"only answer, default dead: its name part is taken", {{"DEAD", ""}, {"X", "REAL" + kBS + other}}, "REAL"},
      {"only answer with three parts, default dead", {{"DEAD", ""}, {"X", "REAL" + kBS + other + kBS + "2"}}, ""},
      {"two answers, none matching", {{"X", "X" + kBS + other}, {"Y", "Y" + kBS + other}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TSuiteSimProcess>> sims;
    std::string list;
    for (const auto& [suffix, answer] : c.lines) {
      list += Name(suffix) + "\r\n";
      if (answer.empty()) continue;
      TSuiteSimProcess::Options o;
      o.Register = false;
      o.Answers["SERVERPROCESS"] = answer;
      sims.push_back(std::make_unique<TSuiteSimProcess>());
      StartSim(*sims.back(), suffix, "", o);
    }
    WriteFileBytes(ServiceListFileName(), list);
    std::string got, current;
    ASSERT_TRUE(SelectByParentInChild(tmp_.file("child.txt"), got, current));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(current, c.want);  // a choice becomes current; no choice leaves it empty
  }
}

// Without a parent in the snapshot (this test process, started from outside the platform) nothing is
// asked and nothing chosen.
TEST_F(SuiteService, ParentProcessSelectionWithoutParentChoosesNothing) {
  if (GetParentProcessID() != 0) GTEST_SKIP() << "this process has a parent in the snapshot";
  TSuiteSimProcess sim;
  TSuiteSimProcess::Options o;
  o.LogFile = tmp_.file("req.log");
  StartSim(sim, "X", "", o);
  EXPECT_EQ(SelectServerByParentProcess(), "");
  EXPECT_EQ(CurrentServerName(), "");
  EXPECT_EQ(ReadFileBytes(o.LogFile), "<missing>");
}
