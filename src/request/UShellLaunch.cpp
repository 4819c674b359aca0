/*
 * Opens documents and internet addresses for the user, either through the shell with a verb or by
 * starting a chosen program with the quoted target as its only argument. FindProgramFor picks that
 * program: none for addresses, otherwise the entry for the file's lowercase extension in the
 * client root's program table, else the Windows association. Holding right Ctrl lets the user pick
 * a program, which is then stored in the table for that extension. OpenDocument and ShellVerb pass
 * a TShellThreadJob to a worker pool, whose Execute ends in Launch. A hook set through
 * SetShellCallHook receives the built call instead of it being run.
 */
#include "request/UShellLaunch.h"

#include "util/ULazyDll.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "util/UFileUtils.h"
#include "util/Ustrutils.h"

namespace {

constexpr const char* kProgramTableName = "OpenFileEx.txt";

// Compared with the start of a target, without regard to case.
constexpr const char* kAddressPrefixes[] = {"http:", "https:", "ftp:",  "telnet:", "gopher:", "prospero:",
                                            "nntp:", "wais:",  "mailto:", "news:", "www.",    "ftp."};

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

// The hook Launch consults; it is read and written only while HookLock is held.
TShellCallHook& Hook() {
  static TShellCallHook hook;
  return hook;
}

bool StartsWithIgnoreCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!AnsiCharsMatchIgnoreCase(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string AnsiLower(std::string text) {
  if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A program path as the first word of a command line. Without quotes, a path with blanks would let
// CreateProcess try every shorter prefix first ("C:\Program.exe" for "C:\Program Files\..."), so a
// planted file could run instead of the chosen program.
std::string ProgramWord(const std::string& program) {
  // A program already holding a quote, or without a blank, is used as it stands; C:\Program
  // Files\x.exe gets a pair of quotes.
  if (program.find('"') != std::string::npos || program.find(' ') == std::string::npos) return program;
  return Quoted(program);
}

std::string FolderOf(const std::string& path) {
  // Both separators count: "C:\a\b.exe" gives "C:\a"; a path without a separator gives an empty
  // folder.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The program Windows associates with the file, or empty.
std::string AssociatedProgram(const std::string& target) {
  char result[MAX_PATH + 1] = {};
  const auto code = reinterpret_cast<INT_PTR>(FindExecutableA(target.c_str(), nullptr, result));
  // FindExecutableA reports errors as values of 32 or less.
  if (code <= 32) return std::string();
  return TrimControl(result);
}

// Moves a table left at the older location to the client root; a failed copy keeps the old file.
void MoveOldProgramTable() {
  const std::string old = OldProgramTableFileName();
  if (!FileExists(old)) return;
  if (CopyFileRetry(old, ProgramTableFileName())) DeleteFileIfExists(old);
}

// Lets the user pick the program; true when confirmed.
bool ChooseProgram(const std::string& target, const std::string& foundSoFar, std::string& chosen) {
  char file[MAX_PATH + 1] = {};
  const std::string preset = AssociatedProgram(target);
  // The preset is copied only when it fits with room left for the terminator, which the zeroed
  // buffer supplies.
  if (preset.size() < MAX_PATH) std::memcpy(file, preset.c_str(), preset.size());
  const std::string initialFolder = FolderOf(foundSoFar);
  static const char kFilter[] = "Ausführbare Dateien\0*.exe;*.com;*.bat\0Alle Dateien\0*.*\0";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  // The folder of the program found so far opens the dialog only when no associated program fills
  // the file box.
  if (preset.empty() && !initialFolder.empty()) ofn.lpstrInitialDir = initialFolder.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  static const auto getOpenFileName = LoadSystemFunction<decltype(&GetOpenFileNameA)>("comdlg32.dll", "GetOpenFileNameA");
  // A dialog function that cannot be loaded is treated like a cancelled dialog.
  if (!getOpenFileName || !getOpenFileName(&ofn)) return false;
  chosen = file;
  return true;
}

void Launch(const std::string& program, const std::string& target, const std::string& verb) {
  TShellCall call;
  // An empty program means the shell route, which uses the verb instead.
  call.CreatesProcess = !program.empty();
  if (call.CreatesProcess)
    call.CommandLine = ProgramWord(program) + " " + Quoted(target);
  else {
    call.Verb = verb;
    call.File = Quoted(target);
  }
  TShellCallHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    // The hook is copied under the lock and then called without it, so SetShellCallHook never
    // waits on a running call.
    hook = Hook();
  }
  if (hook) {
    hook(call);
    return;
  }
  if (!call.CreatesProcess) {
    // Some shell extensions the verb may load need COM on the calling thread.
    win::ScopedCoInit com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteA(GetForegroundWindow(), call.Verb.c_str(), call.File.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
    return;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command-line buffer, so it gets a modifiable copy.
  std::string commandLine = call.CommandLine;
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // Both handles are closed at once; the started process is not waited for.
    win::ScopedKernelObject process(pi.hProcess), thread(pi.hThread);
  }
}

}  // namespace

std::string RemoveQuotes(const std::string& text) {
  // Only a pair around at least one character is removed: "\"a\"" gives "a", while "\"\"" stays as
  // it is.
  if (text.size() > 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

bool IsInternetAddress(const std::string& target) {
  for (const char* prefix : kAddressPrefixes)
    if (StartsWithIgnoreCase(target, prefix)) return true;
  return target.find('@') != std::string::npos && target.find(":\\") == std::string::npos;
}

std::string LowerFileExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of("\\/:");
  // A dot before the last separator is no extension: "C:\dir.v2\file" gives empty, "Report.PDF"
  // gives ".pdf".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return AnsiLower(fileName.substr(dot));
}

std::string ProgramTableFileName() { return GetClientRoot() + kProgramTableName; }

std::string OldProgramTableFileName() {
  char self[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string exe(self, n);
  return AddTrailingBackslash(FolderOf(exe)) + "PLUGINS\\" + kProgramTableName;
}

TShellThreadJob::TShellThreadJob(std::string program, std::string target, std::string verb)
    : FProgram(std::move(program)), FTarget(std::move(target)), FVerb(std::move(verb)) {}

// Quotes are removed again here, so a job given a quoted target still ends up with exactly one
// pair from Launch.
void TShellThreadJob::Execute() { Launch(FProgram, RemoveQuotes(FTarget), FVerb); }

TWorkerThreadPool& ShellLaunchPool() {
  static TWorkerThreadPool pool(1, 5);
  return pool;
}

void ShellVerb(const std::string& verb, const std::string& target) {
  ShellLaunchPool().Submit(std::make_unique<TShellThreadJob>(std::string(), RemoveQuotes(target), verb));
}

TProgramChoice FindProgramFor(const std::string& target, bool allowChoice) {
  TProgramChoice result;
  const std::string file = RemoveQuotes(target);
  if (IsInternetAddress(file)) return result;  // addresses are always left to the shell

  MoveOldProgramTable();
  const std::string tableName = ProgramTableFileName();
  const std::string ext = LowerFileExtension(file);
  if (!ext.empty() && FileExists(tableName)) {
    TStringListEx table;
    LoadStringsFromFile(table, tableName);
    result.Program = table.Values(ext);
  }
  if (result.Program.empty()) result.Program = AssociatedProgram(file);

  // GetKeyState is negative while the key is down; only right Ctrl offers the choice.
  if (allowChoice && GetKeyState(VK_RCONTROL) < 0) {
    std::string chosen;
    // A cancelled dialog marks the result so that OpenDocument launches nothing.
    if (!ChooseProgram(file, result.Program, chosen)) {
      result.Cancelled = true;
      return result;
    }
    // Without an extension the chosen program is used this once and not stored.
    if (!ext.empty()) {
      TStringListEx table;
      if (FileExists(tableName)) LoadStringsFromFile(table, tableName);
      table.SetValue(ext, chosen);
      SaveStringsToFile(table, tableName);
    }
    result.Program = chosen;
  }
  return result;
}

void OpenDocument(const std::string& verb, const std::string& target, bool allowChoice) {
  const std::string file = RemoveQuotes(target);
  // Finding the program, including any dialog, runs on the calling thread; only the launch goes to
  // the pool.
  const TProgramChoice choice = FindProgramFor(file, allowChoice);
  if (choice.Cancelled) return;
  ShellLaunchPool().Submit(std::make_unique<TShellThreadJob>(choice.Program, file, verb));
}

bool OpenFolderAndSelect(const std::string& path) {
  PIDLIST_ABSOLUTE list = ILCreateFromPathA(path.c_str());
  if (!list) return false;
  // The owned pointer frees the list on every return.
  std::unique_ptr<ITEMIDLIST, decltype(&ILFree)> owned(list, &ILFree);
  win::ScopedCoInit com;
  return SUCCEEDED(SHOpenFolderAndSelectItems(list, 0, nullptr, 0));
}

bool OpenAddressLink(const std::string& href) {
  if (href.find("://") == std::string::npos && href.find("mailto:") == std::string::npos) return false;
  ShellVerb("open", href);
  return true;
}

void SetShellCallHook(TShellCallHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  Hook() = std::move(hook);
}
