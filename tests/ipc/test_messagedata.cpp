/*
 * Tests the message container used for IPC, which keeps named values in one byte buffer. Each
 * value is an entry: an int32 name length in bytes, the UTF-16LE name, an int64 value length in
 * bytes, then the value bytes. Typed Write calls append entries, and typed Read calls find them
 * again by name. Hand-built buffers loaded through LoadFromBytes let the tests watch the lazy name
 * index and scan position, and see how short, damaged or duplicate entries read. Further tests
 * cover duplicate-name errors, empty writes, piecewise raw writes, and the reference count and
 * interface query.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/UMessageData.h"
#include "support/TestSupport.h"
#include "util/Exceptions.h"

using testing_support::Hex;
using namespace std::string_literals;

namespace {

// Copies Size() bytes from Memory() into a string, so whole buffers can be compared or hex-dumped.
std::string Bytes(TStreamStorage& d) { return std::string(reinterpret_cast<const char*>(d.Memory()), d.Size()); }

// Little builders for hand-made buffers.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Copies the raw bytes of v in host byte order, which matches the little-endian layout the writer
// produces in ByteLayoutOfEachKind.
std::string I64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// Each char16_t gives two bytes, so u"bee" becomes 6 bytes.
std::string U16(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }
// Matches the writer's layout, with the name length counted in bytes, not characters. For example,
// Entry(u"A", I32(1)) is 4 + 2 + 8 + 4 = 18 bytes.
std::string Entry(std::u16string_view name, const std::string& value) {
  return I32(static_cast<int32_t>(name.size() * 2)) + U16(name) + I64(static_cast<int64_t>(value.size())) + value;
}

// Loads the bytes directly rather than through the Write methods, so the message starts with
// nothing indexed, like one read from a pipe or file.
IMessageDataPtr Received(const std::string& bytes) {
  IMessageDataPtr m = CreateMessageData();
  m->GetData().LoadFromBytes(bytes.data(), bytes.size());
  return m;
}

}  // namespace

TEST(MessageData, NewMessageIsEmpty) {
  IMessageDataPtr m = CreateMessageData();
  EXPECT_EQ(m->GetID(), "");
  EXPECT_EQ(m->GetData().Size(), 0);
  m->SetID("17");
  EXPECT_EQ(m->GetID(), "17");
}

// In every case the value length is an 8-byte field even for a one-byte Boolean, and names and
// strings are UTF-16LE, so u"A" is 41 00.
TEST(MessageData, ByteLayoutOfEachKind) {
  struct Case {
    const char* what;
    void (*write)(TStreamStorage&);
    const char* hex;
  } cases[] = {
      {"Integer -1", [](TStreamStorage& d) { d.WriteInteger(u"A", -1); },
       "02 00 00 00 41 00 04 00 00 00 00 00 00 00 FF FF FF FF"},
      {"Cardinal 0x80000", [](TStreamStorage& d) { d.WriteCardinal(u"C", 0x80000); },
       "02 00 00 00 43 00 04 00 00 00 00 00 00 00 00 00 08 00"},
      {"Boolean true", [](TStreamStorage& d) { d.WriteBoolean(u"B", true); },
       "02 00 00 00 42 00 01 00 00 00 00 00 00 00 01"},
      {"Boolean false", [](TStreamStorage& d) { d.WriteBoolean(u"B", false); },
       "02 00 00 00 42 00 01 00 00 00 00 00 00 00 00"},
      {"String, UTF-16LE name and value", [](TStreamStorage& d) { d.WriteString(u"S\u00E4", u"\u20ACx"); },
       "04 00 00 00 53 00 E4 00 04 00 00 00 00 00 00 00 AC 20 78 00"},
  };
  for (const auto& c : cases) {
    IMessageDataPtr m = CreateMessageData();
    c.write(m->GetData());
    EXPECT_EQ(Hex(Bytes(m->GetData())), c.hex) << c.what;
  }
}

TEST(MessageData, EntriesFollowOneAnotherAndReadBack) {
  IMessageDataPtr m = CreateMessageData();
  TStreamStorage& d = m->GetData();
  d.WriteInteger(u"result", -1);
  d.WriteCardinal(u"specialflags", 0x80000);
  d.WriteString(u"url", u"http://x/\u00FC");
  d.WriteBoolean(u"flag", true);
  // Each entry costs 4 + 8 bytes of length fields plus its name and value. "result" is 12 bytes,
  // "specialflags" 24, "url" 6 with a 10-character value of 20 bytes, and "flag" 8 with a one-byte
  // value.
  EXPECT_EQ(d.Size(), (4 + 12 + 8 + 4) + (4 + 24 + 8 + 4) + (4 + 6 + 8 + 20) + (4 + 8 + 8 + 1));
  EXPECT_EQ(d.ReadInteger(u"result"), -1);
  EXPECT_EQ(d.ReadCardinal(u"specialflags"), 524288u);
  EXPECT_EQ(d.ReadString(u"url"), u"http://x/\u00FC");
  EXPECT_TRUE(d.ReadBoolean(u"flag"));
  // Absent names, and names that differ only in letter case, are not found.
  EXPECT_EQ(d.ReadInteger(u"RESULT"), 0);
  EXPECT_EQ(d.ReadCardinal(u"nope"), 0u);
  EXPECT_EQ(d.ReadString(u"URL"), u"");
}

// An empty name or an empty string value appends no entry at all, so the size stays 0.
TEST(MessageData, EmptyNameOrEmptyStringStoresNothing) {
  IMessageDataPtr m = CreateMessageData();
  TStreamStorage& d = m->GetData();
  d.WriteString(u"content", u"");
  d.WriteString(u"", u"x");
  d.WriteInteger(u"", 5);
  d.WriteCardinal(u"", 5);
  d.WriteBoolean(u"", true);
  EXPECT_EQ(d.Size(), 0);
  EXPECT_EQ(d.ReadString(u"content"), u"");
  // The name stays free: an empty write did not claim it.
  d.WriteString(u"content", u"x");
  EXPECT_EQ(d.ReadString(u"content"), u"x");
}

TEST(MessageData, DuplicateNameFailsWithItsTextAndChangesNothing) {
  IMessageDataPtr m = CreateMessageData();
  TStreamStorage& d = m->GetData();
  d.WriteString(u"url", u"a");
  d.WriteInteger(u"Url", 1);  // another case is another name
  // The snapshot is taken before the failing write so the test can show that the throw appended no
  // partial entry.
  const std::string before = Bytes(d);
  try {
    d.WriteInteger(u"url", 7);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Value with name \"url\" already exists");
  }
  EXPECT_EQ(Bytes(d), before);
  // The name in the message is in the 8-bit code page.
  d.WriteBoolean(u"Gr\u00F6\u00DFe\u20AC", true);
  try {
    d.WriteBoolean(u"Gr\u00F6\u00DFe\u20AC", false);
    FAIL() << "no error";
  } catch (const Exception& e) {
    // Comparing hex dumps makes any mismatch in the converted non-ASCII characters show byte by
    // byte.
    EXPECT_EQ(Hex(e.what()), Hex("Value with name \"Größe€\" already exists"));
  }
}

// Two names that have no 8-bit form both read as "?" but are still two names.
TEST(MessageData, NamesOutsideTheCodePageStayApart) {
  IMessageDataPtr m = CreateMessageData();
  TStreamStorage& d = m->GetData();
  d.WriteInteger(u"\u4E00", 1);
  d.WriteInteger(u"\u4E01", 2);
  EXPECT_EQ(d.ReadInteger(u"\u4E00"), 1);
  EXPECT_EQ(d.ReadInteger(u"\u4E01"), 2);
  // The emoji is a surrogate pair, two UTF-16 units, yet it becomes a single '?'. So the three
  // characters give "?a?".
  EXPECT_EQ(MessageNameToAnsi(u"\u4E00a\U0001F600"), "?a?");
}

TEST(MessageData, ReceivedBufferIsIndexedLazily) {
  const std::string bytes = Entry(u"A", I32(1)) + Entry(u"B", U16(u"bee")) + Entry(u"C", I32(3)) + Entry(u"D", I32(4));
  // A and C each take 4 + 2 + 8 + 4 = 18 bytes and B takes 4 + 2 + 8 + 6 = 20, so C ends at byte
  // 56.
  const int64_t endOfC = static_cast<int64_t>(3 * (4 + 2 + 8) + 4 + 6 + 4);
  IMessageDataPtr m = Received(bytes);
  TStreamStorage& d = m->GetData();
  EXPECT_EQ(d.IndexedCount(), 0u);

  EXPECT_EQ(d.ReadInteger(u"C"), 3);  // scans past A and B, indexing all three
  EXPECT_TRUE(d.IsIndexed(u"A"));
  EXPECT_TRUE(d.IsIndexed(u"B"));
  EXPECT_TRUE(d.IsIndexed(u"C"));
  EXPECT_FALSE(d.IsIndexed(u"D"));
  EXPECT_EQ(d.ScanPosition(), endOfC);

  EXPECT_EQ(d.ReadInteger(u"A"), 1);  // straight from the index: the scan did not move on
  EXPECT_EQ(d.ReadString(u"B"), u"bee");
  EXPECT_EQ(d.ScanPosition(), endOfC);
  EXPECT_EQ(d.IndexedCount(), 3u);

  // The scan toward the end indexes D on the way, which is why the count reaches 4 without D
  // having been asked for.
  EXPECT_EQ(d.ReadString(u"X"), u"");  // absent: scans to the end once
  EXPECT_EQ(d.ScanPosition(), d.Size());
  EXPECT_EQ(d.IndexedCount(), 4u);
  EXPECT_EQ(d.ReadInteger(u"Y"), 0);
  // Once the scan has reached the end, a second absent name is answered without scanning or
  // indexing anything more.
  EXPECT_EQ(d.IndexedCount(), 4u);
  EXPECT_EQ(d.ReadInteger(u"D"), 4);
}

TEST(MessageData, BufferWrittenInPiecesReadsLikeTheOriginal) {
  IMessageDataPtr sent = CreateMessageData();
  sent->GetData().WriteString(u"data", std::u16string(5000, u'x'));
  sent->GetData().WriteInteger(u"result", 200);
  const std::string bytes = Bytes(sent->GetData());

  IMessageDataPtr got = CreateMessageData();
  // Writes in 7-byte pieces, so length fields and values straddle write boundaries. The stored
  // bytes must still equal the original.
  for (size_t i = 0; i < bytes.size(); i += 7) got->GetData().Write(bytes.data() + i, std::min<size_t>(7, bytes.size() - i));
  EXPECT_EQ(Bytes(got->GetData()), bytes);
  got->GetData().SetPosition(0);
  EXPECT_EQ(got->GetData().ReadInteger(u"result"), 200);
  EXPECT_EQ(got->GetData().ReadString(u"data"), std::u16string(5000, u'x'));

  // Raw reads hand out at most what is there and advance.
  TStreamStorage& d = got->GetData();
  // Positions three bytes before the end, so a 16-byte Read returns only those 3, and the next
  // returns 0.
  d.SetPosition(d.Size() - 3);
  char tail[16];
  EXPECT_EQ(d.Read(tail, sizeof tail), 3u);
  EXPECT_EQ(d.Read(tail, sizeof tail), 0u);
  EXPECT_EQ(std::string(tail, 3), bytes.substr(bytes.size() - 3));
}

// Buffers from pipes and files may be cut short or hostile. A lookup never reads outside the buffer,
// never trusts a length to allocate, and stops at the first damaged entry.
TEST(MessageData, DamagedBuffersReadAsAbsentBeyondTheDamage) {
  const std::string good = Entry(u"A", I32(7));
  const std::string after = Entry(u"Z", I32(9));
  struct Case {
    const char* what;
    std::string damaged;
    bool atEnd;  // a cut-short entry is the buffer's last bytes
  } cases[] = {
      {"negative name length", I32(-2) + U16(u"Z"), false},
      {"odd name length", I32(3) + U16(u"Zz") + I64(4) + I32(9), false},
      {"name length past the end", I32(0x7FFFFFFE) + U16(u"Z"), false},
      {"negative value length", I32(2) + U16(u"Z") + I64(-4) + I32(9), false},
      {"value length past the end", I32(2) + U16(u"Z") + I64(0x7FFFFFFFFFFFFFFF) + U16(u"zz"), false},
      {"value length just past the end", I32(2) + U16(u"Z") + I64(5) + I32(9), true},
      {"name cut short", I32(2) + "Z", true},
      {"name length field cut short", "\x02\x00"s, true},
      {"value cut short", I32(2) + U16(u"Z") + I64(4) + "\x09\x00"s, true},
      {"value length field cut short", I32(2) + U16(u"Z") + "\x04\x00\x00"s, true},
  };
  for (const auto& c : cases) {
    // Cut-short cases must end the buffer, so no following entry is appended. The other cases
    // append a valid Z entry after the damage to show it is never reached.
    IMessageDataPtr m = Received(good + c.damaged + (c.atEnd ? "" : after));
    TStreamStorage& d = m->GetData();
    EXPECT_EQ(d.ReadString(u"Z"), u"") << c.what;
    EXPECT_EQ(d.ReadInteger(u"Z"), 0) << c.what;
    EXPECT_EQ(d.ReadInteger(u"A"), 7) << c.what;
    EXPECT_FALSE(d.IsIndexed(u"Z")) << c.what;
    // The scan stops at the start of the damaged entry, which is 18 bytes in, just after the good
    // A entry.
    EXPECT_EQ(d.ScanPosition(), static_cast<int64_t>(good.size())) << c.what;
    // A second absent lookup does not go past the damage either.
    EXPECT_EQ(d.ReadCardinal(u"Q"), 0u) << c.what;
    EXPECT_EQ(d.ScanPosition(), static_cast<int64_t>(good.size())) << c.what;
  }
  // Damage in the very first entry: nothing at all is there.
  IMessageDataPtr m = Received(I32(-1) + after);
  // The valid Z entry after the broken first entry is never reached, so the lookup reads 0.
  EXPECT_EQ(m->GetData().ReadInteger(u"Z"), 0);
}

TEST(MessageData, IntegerOfWrongSizeReadsAsZeroAndTheScanGoesOn) {
  IMessageDataPtr m = Received(Entry(u"I", "\xFF\xFF"s) + Entry(u"C", I64(-1)) + Entry(u"B", ""s) + Entry(u"N", I32(5)));
  TStreamStorage& d = m->GetData();
  EXPECT_EQ(d.ReadInteger(u"I"), 0);
  EXPECT_EQ(d.ReadCardinal(u"C"), 0u);
  EXPECT_FALSE(d.ReadBoolean(u"B"));
  EXPECT_EQ(d.ReadInteger(u"N"), 5);
  // An odd string length drops the lone last byte.
  IMessageDataPtr s = Received(Entry(u"S", "a\0b"s));
  EXPECT_EQ(s->GetData().ReadString(u"S"), u"a");
}

TEST(MessageData, NameTwiceInReceivedBufferAlwaysAnswersTheFirst) {
  // A appears twice, with values 1 and 3. Whether the scan passes both A entries first or stops at
  // the first, A must read 1.
  const std::string bytes = Entry(u"A", I32(1)) + Entry(u"B", I32(2)) + Entry(u"A", I32(3)) + Entry(u"C", I32(4));
  for (bool scanFirst : {false, true}) {
    IMessageDataPtr m = Received(bytes);
    TStreamStorage& d = m->GetData();
    if (scanFirst) {
      EXPECT_EQ(d.ReadInteger(u"C"), 4);  // passes both A entries
    }
    EXPECT_EQ(d.ReadInteger(u"A"), 1) << scanFirst;
    EXPECT_EQ(d.ReadInteger(u"C"), 4);
    EXPECT_EQ(d.ReadInteger(u"A"), 1) << scanFirst;
  }
}

TEST(MessageData, WritingIntoLoadedMessageKeepsItsValuesAndSeesItsNames) {
  IMessageDataPtr m = Received(Entry(u"A", I32(1)) + Entry(u"B", I32(2)));
  TStreamStorage& d = m->GetData();
  EXPECT_THROW(d.WriteInteger(u"B", 5), Exception);  // B was not looked up yet, and is still a duplicate
  d.WriteInteger(u"C", 3);
  EXPECT_EQ(d.ReadInteger(u"A"), 1);
  EXPECT_EQ(d.ReadInteger(u"B"), 2);
  EXPECT_EQ(d.ReadInteger(u"C"), 3);
}

// Four threads each make 20000 AddRef and Release pairs. If the count is consistent it ends back
// at 1, the reference held by m, so the next AddRef returns 2.
TEST(MessageData, ReferenceCountIsAtomicAcrossThreads) {
  IMessageDataPtr m = CreateMessageData();
  IMessageData* raw = m.get();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([raw] {
      for (int i = 0; i < 20000; ++i) {
        raw->AddRef();
        raw->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(raw->AddRef(), 2);
  EXPECT_EQ(raw->Release(), 1);

  void* asked = nullptr;
  // A successful query hands out the same object and adds a reference, which the Release below
  // returns.
  EXPECT_EQ(raw->QueryInterface(IMessageData::IID, &asked), kQueryOk);
  EXPECT_EQ(asked, raw);
  EXPECT_EQ(raw->Release(), 1);
  const TInterfaceId other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // On failure the out pointer is set to null and no reference is added.
  EXPECT_EQ(raw->QueryInterface(other, &asked), kQueryNoInterface);
  EXPECT_EQ(asked, nullptr);

  IMessageDataPtr copy = m;  // the smart pointer holds its own reference
  // The copy holds the second reference, so this AddRef returns 3.
  EXPECT_EQ(raw->AddRef(), 3);
  raw->Release();
}
