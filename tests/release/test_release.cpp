// The programs an administrator gets: each carries the version it was built as, in the version resource
// Windows shows and checks, and smssend starts and says that version. By default the build's own programs
// and the version it was configured with; SMS_PROGRAM_DIR (a Windows folder) and SMS_EXPECT_VERSION /
// SMS_EXPECT_VERSION_NUMERIC point the same checks at a release's unpacked programs.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "smssend/SmsSendTest.h"
#include "sms_version.h"

using namespace smssend_test;

namespace {

std::string Env(const char* name, const std::string& fallback) {
  char value[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : fallback;
}

std::string ExpectedVersion() { return Env("SMS_EXPECT_VERSION", SMS_VERSION); }
std::string ExpectedNumeric() { return Env("SMS_EXPECT_VERSION_NUMERIC", SMS_VERSION_NUMERIC); }

// The program's path: from SMS_PROGRAM_DIR when set, else where the build puts it.
std::string Program(const std::string& fileName, const char* buildRelative) {
  const std::string dir = Env("SMS_PROGRAM_DIR", "");
  return dir.empty() ? ProgramPath(buildRelative) : AddTrailingBackslash(dir) + fileName;
}

struct TVersionResource {
  bool Found = false;
  VS_FIXEDFILEINFO Fixed{};
  std::map<std::string, std::string> Strings;  // of the German / Windows-1252 block
};

TVersionResource ReadVersionResource(const std::string& path) {
  TVersionResource r;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return r;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return r;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return r;
  r.Found = true;
  r.Fixed = *static_cast<VS_FIXEDFILEINFO*>(value);
  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "OriginalFilename",
                           "ProductName", "ProductVersion"}) {
    const std::string key = std::string("\\StringFileInfo\\040704e4\\") + name;
    if (VerQueryValueA(data.data(), key.c_str(), &value, &length) && length > 0)
      r.Strings[name] = std::string(static_cast<const char*>(value), length - 1);
  }
  return r;
}

std::string Dotted(DWORD ms, DWORD ls) {
  char text[64];
  snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(ms)),
           static_cast<unsigned long>(LOWORD(ms)), static_cast<unsigned long>(HIWORD(ls)),
           static_cast<unsigned long>(LOWORD(ls)));
  return text;
}

TEST(ReleasePrograms, CarryTheirVersionResource) {
  struct Case {
    std::string Path, OriginalFilename, InternalName;
  };
  const Case cases[] = {
      {Program("SMS.exe", "\\src\\app\\SMS.exe"), "SMS.exe", "SMS"},
      {Program("smssend.exe", "\\src\\smssend\\smssend.exe"), "smssend.exe", "smssend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const TVersionResource r = ReadVersionResource(c.Path);
    ASSERT_TRUE(r.Found) << "no version resource";
    EXPECT_EQ(r.Fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(Dotted(r.Fixed.dwFileVersionMS, r.Fixed.dwFileVersionLS), ExpectedNumeric());
    EXPECT_EQ(Dotted(r.Fixed.dwProductVersionMS, r.Fixed.dwProductVersionLS), ExpectedNumeric());
    EXPECT_EQ(r.Fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    const std::map<std::string, std::string> expected = {
        {"CompanyName", "Kvn"},
        {"FileVersion", ExpectedNumeric()},
        {"InternalName", c.InternalName},
        {"OriginalFilename", c.OriginalFilename},
        {"ProductName", "SMS senden"},
        {"ProductVersion", ExpectedVersion()},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.Strings.count(name) ? r.Strings.at(name) : "(none)", value) << name;
    EXPECT_FALSE(r.Strings.count("FileDescription") ? r.Strings.at("FileDescription").empty() : true);
  }
}

TEST(ReleasePrograms, SmssendStartsAndSaysItsVersion) {
  TempDir io;
  const std::string smssend = Program("smssend.exe", "\\src\\smssend\\smssend.exe");
  const RunResult version = RunSmsSend(io, {L"--version"}, "", smssend);
  EXPECT_EQ(version.Code, 0u) << version.Err;
  EXPECT_EQ(version.Out, "smssend " + ExpectedVersion() + "\r\n");
  EXPECT_EQ(version.Err, "");

  const RunResult help = RunSmsSend(io, {L"--help"}, "", smssend);
  EXPECT_EQ(help.Code, 0u) << help.Err;
  EXPECT_EQ(help.Out.rfind("Aufruf: smssend --to NUMMER", 0), 0u) << help.Out;
  EXPECT_NE(help.Out.find("  --version         zeigt die Version\r\n"), std::string::npos) << help.Out;

  // A flag takes no value, and --version alone is no send, so it needs no number or text.
  const RunResult wrong = RunSmsSend(io, {L"--version=2"}, "", smssend);
  EXPECT_EQ(wrong.Code, 2u);
  EXPECT_NE(wrong.Err.find("Option --version nimmt keinen Wert."), std::string::npos) << wrong.Err;
}

}  // namespace
