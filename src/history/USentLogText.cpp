// What a sent-message log file says and how the history shows it. No Win32 here, so the reader can also be
// built natively and fuzzed.
#include "history/USentLogText.h"

#include "util/UTextCoding.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendRtfText(std::string& rtf, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Emoji and the other characters beyond the Basic Multilingual Plane, which the text font lacks, in
      // the emoji font (font 1): the control draws them from there.
      rtf += "{\\f1\\u" + std::to_string(static_cast<int16_t>(c)) + "?\\u" +
             std::to_string(static_cast<int16_t>(text[i + 1])) + "?}";
      ++i;
    } else if (c == u'\\' || c == u'{' || c == u'}') {
      rtf += '\\';
      rtf += static_cast<char>(c);
    } else if (c >= 0x80 || c < 0x20) {
      // \uN takes a signed 16-bit number; "?" is what a reader without Unicode shows instead.
      rtf += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    } else {
      rtf += static_cast<char>(c);
    }
  }
}

// Lines split at CR LF, CR or LF as a string list splits them: a break at the end starts no further line,
// and an empty text is one empty line.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

TLogEntry LogEntryFromLines(const TStringListEx& lines) {
  TLogEntry e;
  e.Number = lines.Values("Number");
  e.Time = lines.Values("Time");
  e.Account = lines.Values("Account");
  const std::string utf8 = lines.Values(kLogUtf8TextEntry);
  std::string text = utf8.empty() ? lines.Values("Text") : utf8;
  ReplaceAll(text, "\x08", "\r\n");
  e.Text = utf8.empty() ? Cp1252ToUtf16(text) : Utf8ToUtf16(text);
  return e;
}

std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries) {
  // Text styles: 0 "Normal text" Arial plain; 1 "Heading" Arial bold blue. Font 1 is for emoji.
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fnil\\fcharset0 Segoe UI Emoji;}}"
      "{\\colortbl;\\red0\\green0\\blue255;}\\pard\\f0\\fs20 ";
  for (const auto& e : entries) {
    rtf += "\\plain\\f0\\fs20 SMS: \\b\\cf1 ";
    std::string heading = e.Number + " " + e.Time;
    if (!e.Account.empty()) heading += " [" + e.Account + "]";
    AppendRtfText(rtf, Cp1252ToUtf16(heading));
    rtf += "\\plain\\f0\\fs20\\par\\pard ";
    const std::vector<std::u16string> textLines = SplitLines(e.Text);
    for (size_t i = 0; i < textLines.size(); ++i) {
      const bool last = i + 1 == textLines.size();
      // The entry's last paragraph carries the rule under it.
      if (last) rtf += "\\brdrb\\brdrs\\brdrw15\\brsp20 ";
      AppendRtfText(rtf, textLines[i]);
      rtf += "\\par\\pard ";
    }
  }
  rtf += "}";
  return rtf;
}
