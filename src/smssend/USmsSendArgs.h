// The console sender's command line: what the options are, how they are read, and the usage text.
// No window code and no I/O here: the program reads its UTF-16 arguments and hands them over.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TSmsSendArgs {
  std::optional<std::u16string> To;
  std::optional<std::u16string> Text;  // "-": the text comes from standard input
  std::optional<std::u16string> Data;
  std::optional<std::u16string> Provider;
  std::optional<int> AddressId;
  std::optional<std::u16string> Batch;  // the list of a batch send
  std::optional<int> PerMinute;
  bool ResendUnknown = false;
  bool DryRun = false;
  bool Gsm = false;  // GSM look-alikes in the text replaced by their GSM equivalents
  bool ListProviders = false;
  bool Help = false;
  bool Version = false;

  bool TextFromStdin() const { return Text && *Text == u"-"; }
};

// Reads the arguments (without the program's own name). Each option is given as "--name value" or
// "--name=value", at most once. False with a German one-line error when the arguments are not of the
// usage's form; a send (none of --help, --version, --list-providers) also needs --to and --text, a batch
// send (--batch) takes neither --to nor --address-id, and --text only when the list has no column "Text".
bool ParseSmsSendArgs(const std::vector<std::u16string>& args, TSmsSendArgs& out, std::string& error);

// The usage text, German, lines ending in CR LF.
std::string SmsSendUsage();
