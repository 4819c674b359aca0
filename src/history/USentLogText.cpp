// What a sent-message log file says and how the history shows it. No Win32 here, so the reader can also be
// built natively and fuzzed.
#include "history/USentLogText.h"

namespace {

void AppendRtfText(std::string& rtf, const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\\' || c == '{' || c == '}') {
      rtf += '\\';
      rtf += static_cast<char>(c);
    } else if (c >= 0x80 || c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      rtf += "\\'";
      rtf += hex[c >> 4];
      rtf += hex[c & 15];
    } else {
      rtf += static_cast<char>(c);
    }
  }
}

}  // namespace

TLogEntry LogEntryFromLines(const TStringListEx& lines) {
  TLogEntry e;
  e.Number = lines.Values("Number");
  e.Time = lines.Values("Time");
  e.Account = lines.Values("Account");
  e.Text = lines.Values("Text");
  ReplaceAll(e.Text, "\x08", "\r\n");
  return e;
}

std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries) {
  // Text styles: 0 "Normal text" Arial plain; 1 "Heading" Arial bold blue.
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue255;}\\pard\\f0\\fs20 ";
  for (const auto& e : entries) {
    rtf += "\\plain\\f0\\fs20 SMS: \\b\\cf1 ";
    std::string heading = e.Number + " " + e.Time;
    if (!e.Account.empty()) heading += " [" + e.Account + "]";
    AppendRtfText(rtf, heading);
    rtf += "\\plain\\f0\\fs20\\par\\pard ";
    TStringList textLines;
    textLines.SetText(e.Text);
    if (textLines.Count() == 0) textLines.Add("");
    for (int i = 0; i < textLines.Count(); ++i) {
      const bool last = i + 1 == textLines.Count();
      // The entry's last paragraph carries the rule under it.
      if (last) rtf += "\\brdrb\\brdrs\\brdrw15\\brsp20 ";
      AppendRtfText(rtf, textLines[i]);
      rtf += "\\par\\pard ";
    }
  }
  rtf += "}";
  return rtf;
}
