// The message container reading a buffer that came from a pipe or a file. Besides not crashing, every
// value the container finds must be the one a plain walk over the entries finds, and nothing beyond the
// first damaged entry may be found.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ipc/UMessageData.h"

namespace {

struct Entry {
  std::u16string name;
  std::string value;
};

// The entries up to the first damaged one, walked without the container's index.
std::vector<Entry> Walk(const uint8_t* data, size_t size) {
  std::vector<Entry> entries;
  size_t pos = 0;
  while (pos < size) {
    const size_t remain = size - pos;
    if (remain < 12) break;
    int32_t n;
    std::memcpy(&n, data + pos, 4);
    if (n < 0 || (n & 1) != 0 || static_cast<size_t>(n) > remain - 12) break;
    Entry e;
    e.name.resize(static_cast<size_t>(n) / 2);
    std::memcpy(e.name.data(), data + pos + 4, static_cast<size_t>(n));
    const size_t sizeAt = pos + 4 + static_cast<size_t>(n);
    int64_t s;
    std::memcpy(&s, data + sizeAt, 8);
    const size_t valueAt = sizeAt + 8;
    if (s < 0 || static_cast<uint64_t>(s) > size - valueAt) break;
    e.value.assign(reinterpret_cast<const char*>(data + valueAt), static_cast<size_t>(s));
    entries.push_back(std::move(e));
    pos = valueAt + static_cast<size_t>(s);
  }
  return entries;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Entry> entries = Walk(data, size);
  std::map<std::u16string, int> seen;
  for (const Entry& e : entries) ++seen[e.name];

  // Two messages over the same bytes, asked in opposite orders: one finds its names by scanning, the other
  // mostly through the index the first lookups filled.
  for (int pass = 0; pass < 2; ++pass) {
    IMessageDataPtr msg = CreateMessageData();
    TStreamStorage& d = msg->GetData();
    d.LoadFromBytes(data, size);
    for (size_t k = 0; k < entries.size(); ++k) {
      const Entry& e = entries[pass == 0 ? entries.size() - 1 - k : k];
      if (e.name.empty() || seen[e.name] != 1) continue;  // the first or the last of a duplicate: either
      const std::u16string got = d.ReadString(e.name);
      Check(got.size() == e.value.size() / 2);
      Check(got.empty() || std::memcmp(got.data(), e.value.data(), got.size() * 2) == 0);
      int32_t want = 0;
      if (e.value.size() == 4) std::memcpy(&want, e.value.data(), 4);
      Check(d.ReadInteger(e.name) == want);
    }
    // Names the walk did not find read as absent.
    for (const char16_t* absent : {u"methode", u"url", u"result", u"data", u"DATA", u"COMMAND"})
      if (!seen.count(absent)) Check(d.ReadString(absent).empty() && d.ReadInteger(absent) == 0);
    // A value written into the message reads back, wherever the damaged part ends.
    if (!seen.count(u"fuzz.new")) {
      d.WriteString(u"fuzz.new", u"Wert \u00e4");
      Check(d.ReadString(u"fuzz.new") == u"Wert \u00e4");
    }
    // Raw reads stay inside the buffer.
    d.SetPosition(static_cast<int64_t>(size / 2));
    std::vector<uint8_t> chunk(64);
    while (d.Read(chunk.data(), chunk.size()) > 0) {
    }
  }
  return 0;
}
