#include <gtest/gtest.h>

#include <regex>

#include "request/UPlugInAPI.h"
#include "support/TestSupport.h"
#include "util/UDateTime.h"
#include "util/UFileUtils.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

namespace {

// Points the client root and the temporary folder at a private folder for one test.
class CronFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSpecialFolderOverride(kCsidlCommonDocuments, root.path());
    char old[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    oldTmp = old;
    SetEnvironmentVariableA("TMP", root.file("tmp").c_str());
    CreateDirectoryA(root.file("tmp").c_str(), nullptr);
    jobs = TRACron::JobsFolder();
    ForceDirectories(jobs);
  }
  void TearDown() override {
    SetSpecialFolderOverride(kCsidlCommonDocuments, "");
    SetEnvironmentVariableA("TMP", oldTmp.empty() ? nullptr : oldTmp.c_str());
  }

  // A handler that answers each request with the given result and data, and counts the calls.
  void Answer(TRACron& cron, int result, const std::u16string& data) {
    cron.OnExecuteRequest = [this, result, data](IMessageData* request, IMessageData* response) {
      ++calls;
      lastRequestId = request->GetID();
      lastUrl = request->GetData().ReadString(u"url");
      response->SetID(request->GetID());
      response->GetData().WriteInteger(u"result", result);
      response->GetData().WriteString(u"data", data);
    };
  }

  TempDir root;
  std::string oldTmp;
  std::string jobs;
  int calls = 0;
  std::string lastRequestId;
  std::u16string lastUrl;
};

}  // namespace

TEST_F(CronFixture, DueJobRunsOnceAndRecordsItsRun) {
  TRACron cron;
  Answer(cron, 200, u"Antwort äöü");
  WriteFileBytes(jobs + "a.json", R"({"UID":"job1","IntervalInSec":600})");
  cron.CheckJobs();
  EXPECT_EQ(calls, 1) << "a job without LastDateTime is due";
  EXPECT_TRUE(std::regex_match(lastRequestId, std::regex("[0-9]+"))) << lastRequestId;
  const std::string saved = ReadFileBytes(jobs + "a.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(saved, m,
                                std::regex(R"re("LastDateTime": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")re")))
      << saved;
  EXPECT_NE(saved.find("\"UID\": \"job1\""), std::string::npos) << "other members survive the rewrite";
  cron.CheckJobs();
  EXPECT_EQ(calls, 1) << "not due again within its interval";
  EXPECT_EQ(ReadFileBytes(TRACron::AnswersFolder() + "job1.json"), "Antwort \xE4\xF6\xFC");
}

TEST_F(CronFixture, IntervalZeroMeansFiveMinutes) {
  TRACron cron;
  Answer(cron, 200, u"x");
  auto lastRun = [](double secondsAgo) {
    return DateTimeToISO8601(NowLocal() - secondsAgo / 86400.0);
  };
  WriteFileBytes(jobs + "recent.json", R"({"UID":"r","IntervalInSec":0,"LastDateTime":")" + lastRun(290) + "\"}");
  cron.CheckJobs();
  EXPECT_EQ(calls, 0);
  WriteFileBytes(jobs + "old.json", R"({"UID":"o","IntervalInSec":0,"LastDateTime":")" + lastRun(310) + "\"}");
  WriteFileBytes(jobs + "future.json", R"({"UID":"f","IntervalInSec":1,"LastDateTime":")" + lastRun(-3600) + "\"}");
  cron.CheckJobs();
  EXPECT_EQ(calls, 1);
}

TEST_F(CronFixture, IntervalsThatDoNotFitCountAsMissing) {
  // Each job ran 100 s ago: due with an interval of 60 s, not due with the default of 300 s.
  struct Row {
    const char* interval;
    bool runs;
  } rows[] = {
      {"60", true},           {"90.5", true},  {"2147483647", false}, {"1e10", false},  {"-5", false},
      {"-1e10", false},       {"4294967297", false}, {"4294967356", false}, {"18446744073709551616", false},
      {"-9223372036854775808", false}, {"\"60\"", false},
  };
  for (const Row& row : rows) {
    TRACron cron;
    calls = 0;
    Answer(cron, 200, u"x");
    const std::string lastRun = DateTimeToISO8601(NowLocal() - 100 / 86400.0);
    WriteFileBytes(jobs + "j.json",
                   std::string(R"({"UID":"j","IntervalInSec":)") + row.interval + R"(,"LastDateTime":")" + lastRun + "\"}");
    cron.CheckJobs();
    EXPECT_EQ(calls, row.runs ? 1 : 0) << row.interval;
  }
}

// A UID names the answer file, so one that could leave the answers folder or name a device skips the job,
// as a file that is not JSON is skipped.
TEST_F(CronFixture, JobsWithUnsafeUIDsAreSkipped) {
  struct Row {
    const char* uidJson;  // the member's JSON text; null: no UID member
    bool runs;
  } rows[] = {
      {R"("..\\x")", false},   {R"("a/b")", false},  {R"("C:x")", false},     {R"("con")", false},
      {R"("")", false},         {nullptr, false},     {R"("CON.txt")", false}, {R"("Lpt1")", false},
      {R"("com9.a.b")", false}, {R"("nul ")", false}, {R"("aux.")", false},    {R"("a*b")", false},
      {R"("a?b")", false},      {R"("a|b")", false},  {R"("a<b>")", false},    {R"("a\"b")", false},
      {R"("a\tb")", false},     {R"("..")", false},   {R"("a..b")", false},    {R"("\\\\srv\\x")", false},
      {R"("\u0416")", false},   // not in Windows-1252: it would become "?"
      {R"("wetter-1")", true},  {R"("Job 7.v2")", true}, {R"("console")", true}, {R"("com10")", true},
      {R"("Gr\u00fc\u00dfe")", true},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string shown = row.uidJson ? row.uidJson : "(none)";
    const std::string tmp = root.file("tmp" + std::to_string(++n));  // an answers folder of its own
    CreateDirectoryA(tmp.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    TRACron cron;
    calls = 0;
    Answer(cron, 200, u"answer");
    WriteFileBytes(jobs + "j.json", row.uidJson ? std::string(R"({"UID":)") + row.uidJson + "}" : "{}");
    cron.CheckJobs();
    EXPECT_EQ(calls, row.runs ? 1 : 0) << shown;
    int files = 0;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((TRACron::AnswersFolder() + "*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
      } while (FindNextFileA(find, &fd));
      FindClose(find);
    }
    EXPECT_EQ(files, row.runs ? 1 : 0) << shown;
  }
  SetEnvironmentVariableA("TMP", root.file("tmp").c_str());
}

// Members are counted per object: a job with a few hundred extra members still runs; a file whose object has
// a hundred thousand members is no job and is skipped without storing them all.
TEST_F(CronFixture, JobsWithFarTooManyMembersAreSkipped) {
  struct Row {
    int members;  // extra members in the top object
    bool runs;
  } rows[] = {{1000, true}, {100000, false}};
  for (const Row& row : rows) {
    std::string text = R"({"UID":"many","Extra":{"a":1,"b":2})";
    for (int i = 0; i < row.members; ++i) text += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    TRACron cron;
    calls = 0;
    Answer(cron, 200, u"x");
    WriteFileBytes(jobs + "many.json", text);
    cron.CheckJobs();
    EXPECT_EQ(calls, row.runs ? 1 : 0) << row.members;
  }
}

TEST_F(CronFixture, FindsJobFilesByExtensionInAnyCaseAndDepth) {
  TRACron cron;
  Answer(cron, 200, u"x");
  ForceDirectories(jobs + "sub\\deeper");
  WriteFileBytes(jobs + "sub\\deeper\\UPPER.JSON", R"({"UID":"u"})");
  WriteFileBytes(jobs + "x.json.bak", R"({"UID":"bak"})");
  WriteFileBytes(jobs + "broken.json", "{not json");
  WriteFileBytes(jobs + "array.json", "[1,2]");
  cron.CheckJobs();
  EXPECT_EQ(calls, 1);
  std::string data, error;
  EXPECT_EQ(cron.GetJobResponse("u", "", data, error), 200);
  EXPECT_EQ(cron.GetJobResponse("bak", "", data, error), 500);
}

TEST_F(CronFixture, OnlyResult200IsFiledAndStaleFilesAreNotServed) {
  ForceDirectories(TRACron::AnswersFolder());
  WriteFileBytes(TRACron::AnswersFolder() + "job.json", "stale answer of an earlier run");
  TRACron cron;
  std::string data = "junk", error;
  EXPECT_EQ(cron.GetJobResponse("job", "", data, error), 500);
  EXPECT_EQ(error, "job nicht gefunden");
  EXPECT_EQ(data, "");

  Answer(cron, 201, u"created");
  WriteFileBytes(jobs + "job.json", R"({"UID":"job"})");
  cron.CheckJobs();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cron.GetJobResponse("job", "", data, error), 500) << "a 201 answer files nothing";
  EXPECT_EQ(ReadFileBytes(TRACron::AnswersFolder() + "job.json"), "stale answer of an earlier run");

  Answer(cron, 200, u"{\"fresh\":true}");
  WriteFileBytes(jobs + "job.json", R"({"UID":"job"})");  // due again: no LastDateTime
  cron.CheckJobs();
  EXPECT_EQ(cron.GetJobResponse("job", "ignored content", data, error), 200);
  EXPECT_EQ(data, "{\"fresh\":true}");
  EXPECT_EQ(error, "");
}

TEST_F(CronFixture, RunsTheStoredRequestAndTheTimerDrivesIt) {
  IMessageDataPtr stored = CreateMessageData();
  stored->GetData().WriteString(u"methode", u"get");
  stored->GetData().WriteString(u"url", u"http://127.0.0.1/x?y=1");
  const TStreamStorage& d = stored->GetData();
  WriteFileBytes(root.file("request.bin"), std::string(reinterpret_cast<const char*>(d.Memory()), d.Size()));
  std::string storage = root.file("request.bin");
  ReplaceAll(storage, "\\", "\\\\");
  WriteFileBytes(jobs + "stored.json", R"({"UID":"s","StorageFileName":")" + storage + "\"}");

  TRACron cron(50);  // a short period so the window timer can be seen to work
  Answer(cron, 200, u"ok");
  ASSERT_TRUE(WaitFor([&] { return calls > 0; }, 10000));
  EXPECT_EQ(lastUrl, u"http://127.0.0.1/x?y=1");
  EXPECT_EQ(SendMessageA(cron.Window(), WM_QUERYENDSESSION, 0, 0), 1);
}
