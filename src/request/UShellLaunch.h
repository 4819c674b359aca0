// Hands a file, a folder or an internet address to Windows without blocking the caller: with its
// associated program, with a program the user picked for its file type (the table "OpenFileEx.txt" in the
// client root), or with a shell verb such as "explore". The launch itself can take seconds (the shell may
// start a program, resolve a network path or ask a DDE server), so it runs as a job on a pool of its own
// and the caller returns at once. Nothing is reported back: a launch that fails simply shows nothing.
//
// The program table and the choice dialog belong to the caller's thread; only the launch runs on the pool.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ipc/UWorkerThreadPool.h"

// A text longer than two characters that starts and ends with a double quote, without them; any other
// text unchanged.
std::string RemoveQuotes(const std::string& text);

// True for internet addresses (http:, mailto:, www. and the other prefixes, any letter case) and for
// e-mail addresses: text with "@" that is no local path (no ":\").
bool IsInternetAddress(const std::string& target);

// The extension of a file name in lower case with its dot (".pdf"), or empty.
std::string LowerFileExtension(const std::string& fileName);

// "OpenFileEx.txt" in the client root folder, and where older versions kept it (the "PLUGINS" folder
// below the program's folder).
std::string ProgramTableFileName();
std::string OldProgramTableFileName();

// One launch: the program may be empty (the shell then decides by the verb), the target is a file, a
// folder or an address.
class TShellThreadJob : public TWorkerThreadJob {
 public:
  TShellThreadJob(std::string program, std::string target, std::string verb);
  void Execute() override;

  const std::string& Program() const { return FProgram; }
  const std::string& Target() const { return FTarget; }
  const std::string& Verb() const { return FVerb; }

 private:
  std::string FProgram;
  std::string FTarget;
  std::string FVerb;
};

// The launch pool (1 to 5 threads), created on first use and shut down when the program ends.
TWorkerThreadPool& ShellLaunchPool();

// Queues a launch of the target with the verb and no program. Returns at once.
void ShellVerb(const std::string& verb, const std::string& target);

// The program for a target: from the program table, else the file association, else empty (the shell
// then decides). With allowChoice and the right Ctrl key held down, the user picks the program in a
// file-open dialog; the pick is stored in the table. Cancelled is set when the user cancelled that dialog.
struct TProgramChoice {
  std::string Program;
  bool Cancelled = false;
};
TProgramChoice FindProgramFor(const std::string& target, bool allowChoice);

// Finds the program (above) and, unless the user cancelled the choice, queues the launch. Returns at once.
void OpenDocument(const std::string& verb, const std::string& target, bool allowChoice);

// Opens an Explorer window on the folder of the path with the item selected, in the caller's thread.
bool OpenFolderAndSelect(const std::string& path);

// For link labels: an address link (one with "://" or "mailto:") is opened with the verb "open" and true
// is returned; any other link is left to the caller.
bool OpenAddressLink(const std::string& href);

// The two calls a launch ends in, exactly as made. Tests replace them to see the arguments without
// starting programs; an empty hook restores the real calls. The hook runs on a pool thread.
struct TShellCall {
  bool CreatesProcess = false;  // CreateProcessA (with a program) or ShellExecuteA
  std::string Verb;             // ShellExecuteA's verb
  std::string File;             // ShellExecuteA's file
  std::string CommandLine;      // CreateProcessA's command line
};
using TShellCallHook = std::function<void(const TShellCall&)>;
void SetShellCallHook(TShellCallHook hook);
