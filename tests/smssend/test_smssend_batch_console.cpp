// smssend --batch and Ctrl+C: the run stops after the row under way, records it and ends with the summary.
// The test gives smssend a console of its own (hidden) and attaches to it to send the Ctrl+C there.
#include "BatchTest.h"

using namespace smssend_test;
using namespace batch_test;

namespace {

using testing::HasSubstr;

// This program shares smssend's console for a moment to send the Ctrl+C there, and lets it pass.
BOOL WINAPI SwallowCtrlC(DWORD type) { return type == CTRL_C_EVENT; }

TEST_F(Batch, CtrlCStopsAfterTheCurrentRowWithTheSummary) {
  std::string list = "Nummer;Text\r\n";
  for (int i = 1; i <= 20; ++i) list += "0171 " + std::to_string(i) + ";Termin\r\n";
  WriteList(list);
  SimAnswer slow;
  slow.mode = "flaky";  // every request to the gateway, each after a while
  slow.delayMs = 300;
  sim.Script("/", slow);
  Started run(io, BatchArgs(), CREATE_NEW_CONSOLE);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(WaitFor([&] { return run.Out().find("Zeile 3 (2/20)") != std::string::npos; }, kProcessBoundMs))
      << run.Out() << run.Err();
  SetConsoleCtrlHandler(SwallowCtrlC, TRUE);
  FreeConsole();
  ASSERT_TRUE(AttachConsole(run.pid())) << GetLastError();
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD error = GetLastError();
  FreeConsole();
  ASSERT_TRUE(sent) << error;
  ASSERT_TRUE(run.Wait(kProcessBoundMs));
  EXPECT_EQ(run.Code(), 1u) << run.Out() << run.Err();
  const std::string out = run.Out();
  const size_t done = sim.Requests().size();
  EXPECT_LT(done, 20u);
  EXPECT_THAT(out, HasSubstr("Versand angehalten nach Zeile " + std::to_string(done + 1) + ": 20 Zeilen, " +
                             std::to_string(done) + " gesendet."));
  EXPECT_THAT(out, HasSubstr("  Zeile " + std::to_string(done + 2) + " bis 21 (" + std::to_string(20 - done) +
                             " Zeilen): nicht bearbeitet"));
  // The row that was under way is recorded with its outcome; a new run sends exactly the rest.
  sim.Script("/", Accepted());
  const RunResult rest = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(rest.Code, 0u) << rest.Out << rest.Err;
  EXPECT_EQ(sim.Requests().size(), 20u);
  EXPECT_THAT(rest.Out, HasSubstr(std::to_string(20 - done) + " gesendet, " + std::to_string(done) + " schon fr"));
}

}  // namespace
