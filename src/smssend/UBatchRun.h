// smssend --batch: the console front end of a batch send (UBatch decides, this file presents). It reads the
// list, opens the journal beside it, sends row by row on the console's thread through the send engine
// (exactly as a single send, with the configured account), shows the progress (one line rewritten in place
// on a console, one line per row into a pipe or file), stops after the current row on Ctrl+C, and ends
// with the German summary.
#pragma once

#include <optional>
#include <string>

#include "providers/UHttpBase.h"
#include "smssend/UBatch.h"

struct TBatchCommand {
  std::u16string ListPath;
  std::optional<std::u16string> TextTemplate;  // --text; without it the list's column "Text"
  bool DryRun = false;
  bool ResendUnknown = false;
  bool Gsm = false;  // --gsm: the GSM look-alikes replaced in every row's text
  int PerMinute = 0;
  std::string DataFolder;  // where the sent-message log lives (empty: the client root)
};

// Sends the list with the account in Settings through entry's provider. Returns the exit code
// (TBatchExitCode).
int RunBatchCommand(const TBatchCommand& command, const TAPIRegister& entry);

// One row's send, exactly as a single send makes it: the send engine's attempts on this thread with the
// account in Settings, and an accepted message filed in the sent-message log of dataFolder under the
// row's address.
TRowSendResult SendBatchRow(const std::string& dataFolder, const TBatchRow& row);
