/*
 * Exercises the sent-message log. It covers where a log file goes and its exact name=value bytes,
 * with line breaks stored as byte 08 and a UTF-8 copy of text that Windows-1252 cannot hold. It
 * also covers creating folders and replacing read-only or hidden files, loading a folder newest
 * first and turning it into RTF, and that line breaks in a text cannot forge entries. Deletion of
 * files older than five days is checked last.
 */
#include <gtest/gtest.h>

#include "history/USentLog.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"
#include "util/UTextCoding.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// Seconds and milliseconds stay zero, since the stored time goes only to the minute.
SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  return t;
}

}  // namespace

TEST(SentLog, FileNameAndExactFormat) {
  TempDir dir;
  // The name is the prefix, then digits only, then ".txt"; a second call gives a different name.
  const std::string name = LogFileNameFor(dir.path(), 4711);
  const std::string prefix = dir.path() + "SMS Gesendete Objekte\\4711\\";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  EXPECT_NE(LogFileNameFor(dir.path(), 4711), name) << "each message gets its own file";

  WriteLogEntry(name, u"Hallo Erika,\r\nbis gleich. Grüße", "491711234567", "LOX24", At(2026, 3, 7, 9, 5));
  // Fields come in the order Text, Number, Time, Account; the CR LF in the text becomes byte 08
  // and ü and ß are single Windows-1252 bytes.
  EXPECT_EQ(ReadFileBytes(name),
            "Text=Hallo Erika,\x08" "bis gleich. Gr\xFC\xDF" "e\r\n"
            "Number=491711234567\r\n"
            "Time=07.03.2026 09:05\r\n"
            "Account=LOX24\r\n");
  // Writing to an existing name replaces the file instead of appending.
  WriteLogEntry(name, u"", "49170", "", At(2026, 12, 31, 23, 59));
  EXPECT_EQ(ReadFileBytes(name), "Number=49170\r\nTime=31.12.2026 23:59\r\n") << "empty values are left out";

  // Text that Windows-1252 cannot hold keeps its "Text" entry for older readers and gets one more, in UTF-8.
  WriteLogEntry(name, u"Łukasz 😀\r\nGrüße", "491", "LOX24", At(2026, 3, 7, 9, 5));
  // Each character without a Windows-1252 form becomes one '?': Ł gives "?ukasz" and the whole
  // emoji gives one '?', not two.
  EXPECT_EQ(ReadFileBytes(name),
            "Text=?ukasz ?\x08" "Gr\xFC\xDF" "e\r\n"
            "Number=491\r\n"
            "Time=07.03.2026 09:05\r\n"
            "Account=LOX24\r\n"
            "TextUTF8=\xC5\x81ukasz \xF0\x9F\x98\x80\x08" "Gr\xC3\xBC\xC3\x9F" "e\r\n");
}

// Where the entry is written: a new folder (said so), an existing one, missing parent folders, and a
// read-only or hidden file of the same name, which is replaced with its attribute kept.
TEST(SentLog, WriteLogEntryMakesItsFolderAndReplacesAProtectedFile) {
  TempDir dir;
  const SYSTEMTIME t = At(2026, 3, 7, 9, 5);
  const std::string entry = "Text=neu\r\nNumber=491\r\nTime=07.03.2026 09:05\r\n";
  // The result is true only when the folder had to be made; the second write into 4711 returns
  // false.
  EXPECT_TRUE(WriteLogEntry(dir.file("4711\\1.txt"), u"neu", "491", "", t)) << "a new folder";
  EXPECT_FALSE(WriteLogEntry(dir.file("4711\\2.txt"), u"neu", "491", "", t)) << "the folder is there";
  // Parent folders missing at any depth are made as well.
  WriteLogEntry(dir.file("a\\b\\c\\3.txt"), u"neu", "491", "", t);
  for (const char* name : {"4711\\1.txt", "4711\\2.txt", "a\\b\\c\\3.txt"})
    EXPECT_EQ(ReadFileBytes(dir.file(name)), entry) << name;
  for (const DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    const std::string name = dir.file("4711\\geschuetzt.txt");
    WriteFileBytes(name, "alt");
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), attribute));
    WriteLogEntry(name, u"neu", "491", "", t);
    EXPECT_EQ(ReadFileBytes(name), entry) << attribute;
    // The attribute the file had before is set again after the new content is written.
    EXPECT_NE(GetFileAttributesA(name.c_str()) & attribute, 0u) << attribute;
    // Clears the attribute and deletes the file so the next pass starts from no file.
    SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(name.c_str());
  }
}

TEST(SentLog, HistoryNewestFirstWithOptionalAccount) {
  TempDir dir;
  const std::string folder = dir.path() + "0";
  const std::string a = folder + "\\1.txt", b = folder + "\\2.txt", c = folder + "\\3.txt";
  WriteLogEntry(a, u"alt", "491", "", At(2026, 1, 1, 10, 0));
  WriteLogEntry(b, u"mittel\r\nzweite Zeile", "492", "smstrade", At(2026, 1, 2, 10, 0));
  WriteLogEntry(c, u"neu", "493", "", At(2026, 1, 3, 10, 0));
  // A file that is no name-value list still loads, as an entry with an empty number, oldest here
  // at four days.
  WriteFileBytes(folder + "\\junk.dat", "not a name-value list");
  ASSERT_TRUE(testing_support::SetFileDaysAgo(a, 3));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(b, 2));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(c, 1));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\junk.dat", 4));

  const auto entries = LoadLogEntries(folder);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Number, "493");
  EXPECT_EQ(entries[1].Number, "492");
  EXPECT_TRUE(entries[1].Text == u"mittel\r\nzweite Zeile");
  EXPECT_EQ(entries[2].Number, "491");
  EXPECT_EQ(entries[3].Number, "");

  const std::string rtf = BuildHistoryRtf(entries);
  // Without an account the heading goes straight on to \plain.
  EXPECT_NE(rtf.find("493 03.01.2026 10:00\\plain"), std::string::npos) << "no bracket without an account";
  EXPECT_NE(rtf.find("492 02.01.2026 10:00 [smstrade]"), std::string::npos);
  // Each line of a text becomes its own paragraph with the bottom border.
  EXPECT_NE(rtf.find("mittel\\par\\pard \\brdrb\\brdrs\\brdrw15\\brsp20 zweite Zeile\\par"), std::string::npos)
      << "two lines are two paragraphs";
  EXPECT_LT(rtf.find("493"), rtf.find("492"));
  EXPECT_LT(rtf.find("492"), rtf.find("491"));
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(LoadLogEntries(dir.path() + "missing").empty());
}

TEST(SentLog, LineBreaksInTheTextCannotForgeEntries) {
  TempDir dir;
  const std::string folder = dir.path() + "4711";
  // LF, CR and CR LF each become byte 08, so the forged "Number=" stays inside the Text line and
  // reads back with CR LF.
  for (const char* br : {"\n", "\r", "\r\n"}) {
    const std::string file = folder + "\\forged.txt";
    const std::string text = std::string("Termin morgen") + br + "Number=0900666" + br + "Account=Bank";
    WriteLogEntry(file, Cp1252ToUtf16(text), "491701234567", "LOX24", At(2026, 5, 4, 8, 30));
    EXPECT_EQ(ReadFileBytes(file),
              "Text=Termin morgen\x08Number=0900666\x08" "Account=Bank\r\n"
              "Number=491701234567\r\nTime=04.05.2026 08:30\r\nAccount=LOX24\r\n");
    const auto entries = LoadLogEntries(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Number, "491701234567");
    EXPECT_EQ(entries[0].Account, "LOX24");
    EXPECT_TRUE(entries[0].Text == u"Termin morgen\r\nNumber=0900666\r\nAccount=Bank");
    const std::string rtf = BuildHistoryRtf(entries);
    EXPECT_EQ(rtf.find("SMS: "), rtf.rfind("SMS: ")) << "one message in the history";
    EXPECT_NE(rtf.find("491701234567 04.05.2026 08:30 [LOX24]"), std::string::npos);
    // The forged number appears only inside the text, never before the space of a heading.
    EXPECT_EQ(rtf.find("0900666 "), std::string::npos) << "the forged number is no heading";
  }
}

TEST(SentLog, RtfEscapesTextAndKeepsEveryCharacter) {
  TLogEntry e;
  e.Number = "49";
  e.Text = u"{Klammern} \\ und Grüße Ł😀";
  const std::string rtf = BuildHistoryRtf({e});
  // The emoji, a surrogate pair, goes in the emoji font of the font table.
  EXPECT_NE(rtf.find("\\{Klammern\\} \\\\ und Gr\\u252?\\u223?e \\u321?{\\f1\\u-10179?\\u-8704?}"), std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("{\\f1\\fnil\\fcharset0 Segoe UI Emoji;}"), std::string::npos) << rtf;
}

// Files written before the UTF-8 entry existed read as they always did; a file with it shows all of it.
TEST(SentLog, HistoryTakesTheUtf8EntryWhenPresent) {
  TempDir dir;
  // The old file has only a Windows-1252 Text entry; the new one has a TextUTF8 entry, which wins
  // over its "?ukasz".
  WriteFileBytes(dir.file("old.txt"), "Text=Gr\xFC\xDF" "e\x08" "zwei\r\nNumber=491\r\n");
  WriteFileBytes(dir.file("new.txt"), "Text=?ukasz\r\nNumber=492\r\nTextUTF8=\xC5\x81ukasz \xF0\x9F\x98\x80\x08" "zwei\r\n");
  ASSERT_TRUE(testing_support::SetFileDaysAgo(dir.file("old.txt"), 2));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(dir.file("new.txt"), 1));
  const auto entries = LoadLogEntries(RemoveTrailingBackslash(dir.path()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Number, "492");
  const std::u16string unicode = u"Łukasz 😀\r\nzwei";  // outside the macro, whose text is narrow
  EXPECT_TRUE(entries[0].Text == unicode);
  EXPECT_TRUE(entries[1].Text == u"Grüße\r\nzwei");
}

TEST(SentLog, DeleteOldFilesRemovesOnlyFilesOlderThanFiveDays) {
  TempDir dir;
  WriteFileBytes(dir.file("old.txt"), "x");
  WriteFileBytes(dir.file("young.txt"), "x");
  WriteFileBytes(dir.file("other.bin"), "x");
  ASSERT_TRUE(testing_support::SetFileDaysAgo(dir.file("old.txt"), 6));
  // 4.9 days is kept and 5.1 days removed, whatever the file's extension.
  ASSERT_TRUE(testing_support::SetFileDaysAgo(dir.file("young.txt"), 4.9));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(dir.file("other.bin"), 5.1));
  DeleteOldFiles(RemoveTrailingBackslash(dir.path()));
  EXPECT_FALSE(FileExists(dir.file("old.txt")));
  EXPECT_FALSE(FileExists(dir.file("other.bin")));
  EXPECT_TRUE(FileExists(dir.file("young.txt")));
  DeleteOldFiles(dir.file("missing"));  // nothing to do, no error
}
