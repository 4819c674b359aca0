// The console sender's input and output. A console window gets UTF-16 through WriteConsoleW, so umlauts
// show right whatever code page the console has; a pipe or a file gets UTF-8, which scripts can rely on.
#pragma once

#include <cstddef>
#include <string>

enum class TOutput { Out, Err };

// Program text (Windows-1252), written as it is.
void WriteText(TOutput to, const std::string& ansiText);
// Bytes as a gateway would receive them: to a pipe or file unchanged; to a console decoded as UTF-8 when
// they are UTF-8, else as Windows-1252.
void WriteBytes(TOutput to, const std::string& bytes);

// True when the output goes to a console window (not into a pipe or a file).
bool IsConsoleOutput(TOutput to);

// All of standard input, up to limit bytes. From a console the typed text (ended by Ctrl+Z) as UTF-8.
// False with a German error text when it cannot be read or is longer than limit.
bool ReadStandardInput(std::string& bytes, size_t limit, std::string& error);
