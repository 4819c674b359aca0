/*
 * Implements the message data part: a byte buffer of name/size/value entries with a lazily filled
 * name index, plus the message object and a name converter for error texts. Writers go through
 * Append, which indexes the rest of the buffer, rejects duplicates and appends one entry. Readers
 * go through FindValue, which tries the index and otherwise calls Scan to walk on from
 * FScanPosition, indexing each entry it passes. FinishRead keeps FScanPosition at or past the last
 * position read, and FDamagedAt caps every later scan. Raw Read and Write move only FPosition and
 * leave the index alone, while LoadFromBytes resets all three offsets and empties the index.
 */
#include "ipc/UMessageData.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/ElfHash.h"
#include "util/Exceptions.h"

// Names are compared with the buffer's bytes directly, which is only right on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the buffer holds UTF-16LE and little-endian sizes");

namespace {

// Widths of the N and S fields, so an entry takes at least 12 bytes even with an empty name and no
// value.
constexpr size_t kNameSizeBytes = 4;
constexpr size_t kValueSizeBytes = 8;

// Loads through memcpy because fields can sit at any offset: a 1-byte Boolean value leaves every
// later entry at an odd offset.
int32_t LoadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int64_t LoadInt64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The same hash as ElfHash over char16_t, taken from UTF-16LE bytes that may sit at an odd offset.
uint32_t ElfHashUtf16Bytes(const uint8_t* bytes, size_t units) {
  // Worked example, name "ab" (units 0x61, 0x62): h = 0x61, then 0x610 + 0x62 = 0x672 (1650), no
  // high nibble set, so the hash is 1650 and the bucket 1650 % 50 = 0.
  uint32_t h = 0;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    h = (h << 4) + unit;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Must give the same number as ElfHashUtf16Bytes for the same units, or Find would miss names that
// Scan indexed from the buffer.
uint32_t NameHash(std::u16string_view name) { return ElfHash(name.data(), name.size()); }

// Windows-1252 bytes 0x80..0x9F and the characters they stand for; the rest of 0xA0..0xFF is Latin-1.
constexpr struct {
  char16_t Unit;
  char Byte;
} kCp1252High[] = {
    {0x20AC, '\x80'}, {0x201A, '\x82'}, {0x0192, '\x83'}, {0x201E, '\x84'}, {0x2026, '\x85'}, {0x2020, '\x86'},
    {0x2021, '\x87'}, {0x02C6, '\x88'}, {0x2030, '\x89'}, {0x0160, '\x8A'}, {0x2039, '\x8B'}, {0x0152, '\x8C'},
    {0x017D, '\x8E'}, {0x2018, '\x91'}, {0x2019, '\x92'}, {0x201C, '\x93'}, {0x201D, '\x94'}, {0x2022, '\x95'},
    {0x2013, '\x96'}, {0x2014, '\x97'}, {0x02DC, '\x98'}, {0x2122, '\x99'}, {0x0161, '\x9A'}, {0x203A, '\x9B'},
    {0x0153, '\x9C'}, {0x017E, '\x9E'}, {0x0178, '\x9F'},
};

}  // namespace

// Units below 0x80 and 0xA0..0xFF map to the byte of the same value; any other unit is looked up
// in kCp1252High and otherwise becomes '?'.
std::string MessageNameToAnsi(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t u = name[i];
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char b = '?';
    for (const auto& m : kCp1252High)
      if (m.Unit == u) b = m.Byte;
    // A surrogate pair is one character and becomes one '?'.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) ++i;
    out += b;
  }
  return out;
}

// ---- TStringHash ----

int64_t TStringHash::Find(const uint8_t* buffer, size_t bufferSize, const char16_t* name, size_t nameUnits,
                          uint32_t hash) const {
  // Returns the offset just past the name, which is where the entry's value-size field starts.
  const size_t nameBytes = nameUnits * 2;
  const TChain& chain = FBuckets[hash % kBucketCount];
  const uint32_t* hashes = chain.Hashes.data();
  const size_t length = chain.Hashes.size();
  auto matches = [&](size_t i) {
    const TNode& node = chain.Nodes[i];
    if (node.NameBytes != nameBytes) return false;
    // A node pointing past the given buffer size is treated as no match.
    const uint64_t end = static_cast<uint64_t>(node.NameOffset) + node.NameBytes;
    if (end > bufferSize) return false;
    return nameBytes == 0 || std::memcmp(buffer + node.NameOffset, name, nameBytes) == 0;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // With 50 buckets a message of thousands of names has long chains; comparing four hashes per step keeps
  // a warm lookup close to a general-purpose hash map. Candidates are still tried in chain order.
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(hash));
  for (; i + 4 <= length; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hashes + i));
    // Bit k of the mask is set when lane k equals the wanted hash; taking the lowest set bit first
    // and clearing it with mask &= mask - 1 tries candidates in chain order, so a name held twice
    // still answers with its first occurrence.
    int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, wanted)));
    while (mask != 0) {
      const int bit = __builtin_ctz(static_cast<unsigned>(mask));
      if (matches(i + static_cast<size_t>(bit)))
        return chain.Nodes[i + bit].NameOffset + static_cast<int64_t>(nameBytes);
      mask &= mask - 1;
    }
  }
#endif
  // Finishes the last fewer-than-four hashes, or the whole chain when SSE2 is not available.
  for (; i < length; ++i)
    if (hashes[i] == hash && matches(i)) return chain.Nodes[i].NameOffset + static_cast<int64_t>(nameBytes);
  return -1;
}

void TStringHash::Add(const uint8_t*, size_t, int64_t nameOffset, uint32_t nameBytes, uint32_t hash) {
  // Hashes and Nodes are pushed together, so index i in one always belongs to index i in the
  // other.
  TChain& chain = FBuckets[hash % kBucketCount];
  chain.Hashes.push_back(hash);
  chain.Nodes.push_back(TNode{nameBytes, nameOffset});
  ++FCount;
}

void TStringHash::Clear() {
  for (auto& chain : FBuckets) {
    // Swapping with empty vectors gives their memory back, which clear() would keep.
    std::vector<uint32_t>().swap(chain.Hashes);
    std::vector<TNode>().swap(chain.Nodes);
  }
  FCount = 0;
}

// ---- TStreamStorage ----

int64_t TStreamStorage::LookupIndex(std::u16string_view name, uint32_t hash) const {
  return FIndex.Find(FBuffer.data(), FBuffer.size(), name.data(), name.size(), hash);
}

bool TStreamStorage::IsIndexed(std::u16string_view name) const { return LookupIndex(name, NameHash(name)) >= 0; }

bool TStreamStorage::ValueSizeAt(int64_t sizeOffset, int64_t& valueSize) const {
  const uint64_t size = FBuffer.size();
  // The first check makes sizeOffset + 8 <= size, so the subtraction in the second cannot wrap.
  if (sizeOffset < 0 || static_cast<uint64_t>(sizeOffset) + kValueSizeBytes > size) return false;
  const int64_t s = LoadInt64(FBuffer.data() + sizeOffset);
  if (s < 0 || static_cast<uint64_t>(s) > size - static_cast<uint64_t>(sizeOffset) - kValueSizeBytes) return false;
  valueSize = s;
  return true;
}

bool TStreamStorage::FindValue(std::u16string_view name, int64_t& valueSize) {
  const uint32_t hash = NameHash(name);
  const int64_t indexed = LookupIndex(name, hash);
  if (indexed >= 0) {
    // The entry was checked when it was indexed; checked again, because raw writes may have changed it.
    if (!ValueSizeAt(indexed, valueSize)) return false;
    // Leaves the position at the first value byte; ValueSizeAt has already proved that S bytes
    // follow.
    FPosition = indexed + static_cast<int64_t>(kValueSizeBytes);
    return true;
  }
  return Scan(&name, hash, valueSize);
}

// Scans on from the scan position, indexing every name it passes, until the wanted name (none: to the end).
bool TStreamStorage::Scan(const std::u16string_view* wanted, uint32_t hash, int64_t& valueSize) {
  const uint8_t* const data = FBuffer.data();
  const uint64_t size = FBuffer.size();
  // A damaged entry met earlier is the hard end of every scan, so names at or after it stay
  // absent.
  const uint64_t limit = FDamagedAt >= 0 ? static_cast<uint64_t>(FDamagedAt) : size;
  uint64_t pos = static_cast<uint64_t>(FScanPosition);
  const size_t wantedBytes = wanted ? wanted->size() * 2 : 0;
  while (pos < limit) {
    // Every length is checked against the bytes that are really there before it is used.
    const uint64_t remain = size - pos;
    // Worked example: name "id" (n = 4) with a 4-byte value is 20 bytes; at pos 0, remain 20 >=
    // 12, n 4 <= 8, S sits at 8, the value at 16, s 4 <= 4, and the next entry starts at 20.
    if (remain < kNameSizeBytes + kValueSizeBytes) break;
    const int32_t n = LoadInt32(data + pos);
    if (n < 0 || (n & 1) != 0 || static_cast<uint64_t>(n) > remain - kNameSizeBytes - kValueSizeBytes) break;
    const uint64_t nameOffset = pos + kNameSizeBytes;
    const uint64_t sizeOffset = nameOffset + static_cast<uint64_t>(n);
    const int64_t s = LoadInt64(data + sizeOffset);
    const uint64_t valueOffset = sizeOffset + kValueSizeBytes;
    if (s < 0 || static_cast<uint64_t>(s) > size - valueOffset) break;

    const uint32_t nameHash = ElfHashUtf16Bytes(data + nameOffset, static_cast<size_t>(n) / 2);
    FIndex.Add(data, size, static_cast<int64_t>(nameOffset), static_cast<uint32_t>(n), nameHash);
    if (wanted && nameHash == hash && static_cast<size_t>(n) == wantedBytes &&
        (wantedBytes == 0 || std::memcmp(data + nameOffset, wanted->data(), wantedBytes) == 0)) {
      FPosition = static_cast<int64_t>(valueOffset);
      FScanPosition = static_cast<int64_t>(valueOffset + static_cast<uint64_t>(s));
      valueSize = s;
      return true;
    }
    pos = valueOffset + static_cast<uint64_t>(s);
  }
  // A stop before the limit, including trailing bytes too few for a header, is recorded as damage.
  if (pos < limit) FDamagedAt = static_cast<int64_t>(pos);  // the loop stopped at a damaged entry
  FPosition = static_cast<int64_t>(pos);
  // Moves FScanPosition to where this scan stopped, so the next miss starts there instead of at 0.
  FinishRead();
  return false;
}

void TStreamStorage::FinishRead() {
  if (FPosition > FScanPosition) FScanPosition = FPosition;
}

bool TStreamStorage::ReadBoolean(std::u16string_view name) {
  int64_t s = 0;
  bool result = false;
  if (FindValue(name, s)) {
    if (s == 1) result = FBuffer[static_cast<size_t>(FPosition)] != 0;
    // The position moves past the value even when its size is wrong and the result stays false.
    FPosition += s;
    FinishRead();
  }
  return result;
}

int32_t TStreamStorage::ReadInteger(std::u16string_view name) {
  int64_t s = 0;
  int32_t result = 0;
  if (FindValue(name, s)) {
    // A value of any size other than 4 is skipped and reads as 0.
    if (s == 4) result = LoadInt32(FBuffer.data() + FPosition);
    FPosition += s;
    FinishRead();
  }
  return result;
}

uint32_t TStreamStorage::ReadCardinal(std::u16string_view name) {
  int64_t s = 0;
  uint32_t result = 0;
  if (FindValue(name, s)) {
    if (s == 4) std::memcpy(&result, FBuffer.data() + FPosition, 4);
    FPosition += s;
    FinishRead();
  }
  return result;
}

std::u16string TStreamStorage::ReadString(std::u16string_view name) {
  int64_t s = 0;
  std::u16string result;
  if (FindValue(name, s)) {
    // s is bounded by the buffer, so this never allocates more than the bytes that are there.
    result.resize(static_cast<size_t>(s) / 2);
    if (!result.empty()) std::memcpy(result.data(), FBuffer.data() + FPosition, result.size() * 2);
    FPosition += s;
    FinishRead();
  }
  return result;
}

void TStreamStorage::Append(std::u16string_view name, const void* value, size_t valueBytes) {
  // Keeps n = 2 x units within int32: at most 1,073,741,823 units, giving n = 2,147,483,646.
  if (name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
    throw Exception("Value name too long");
  // A message loaded from elsewhere may still hold entries that no lookup has passed: index them first,
  // so that the duplicate check sees every name and later lookups still find the loaded values.
  if (FScanPosition < Size() && FDamagedAt < 0) {
    int64_t ignored;
    Scan(nullptr, 0, ignored);
  }
  const uint32_t hash = NameHash(name);
  if (LookupIndex(name, hash) >= 0)
    throw Exception("Value with name \"" + MessageNameToAnsi(name) + "\" already exists");

  const int32_t n = static_cast<int32_t>(name.size() * 2);
  const int64_t s = static_cast<int64_t>(valueBytes);
  const size_t start = FBuffer.size();
  FBuffer.resize(start + kNameSizeBytes + static_cast<size_t>(n) + kValueSizeBytes + valueBytes);
  uint8_t* p = FBuffer.data() + start;
  std::memcpy(p, &n, kNameSizeBytes);
  std::memcpy(p + kNameSizeBytes, name.data(), static_cast<size_t>(n));
  std::memcpy(p + kNameSizeBytes + n, &s, kValueSizeBytes);
  if (valueBytes) std::memcpy(p + kNameSizeBytes + n + kValueSizeBytes, value, valueBytes);
  FIndex.Add(FBuffer.data(), FBuffer.size(), static_cast<int64_t>(start + kNameSizeBytes), static_cast<uint32_t>(n),
             hash);
  FPosition = static_cast<int64_t>(FBuffer.size());
  // The new entry is already indexed, so the scan position moves past it to keep Scan from adding
  // it a second time.
  FScanPosition = FPosition;
}

void TStreamStorage::WriteBoolean(std::u16string_view name, bool value) {
  if (name.empty()) return;
  const uint8_t b = value ? 1 : 0;
  Append(name, &b, 1);
}

void TStreamStorage::WriteInteger(std::u16string_view name, int32_t value) {
  if (name.empty()) return;
  Append(name, &value, 4);
}

void TStreamStorage::WriteCardinal(std::u16string_view name, uint32_t value) {
  if (name.empty()) return;
  Append(name, &value, 4);
}

void TStreamStorage::WriteString(std::u16string_view name, std::u16string_view value) {
  if (name.empty() || value.empty()) return;
  Append(name, value.data(), value.size() * 2);
}

void TStreamStorage::SetPosition(int64_t position) {
  if (position < 0) position = 0;
  if (position > Size()) position = Size();
  FPosition = position;
}

// Hands out at most the bytes between the position and the end, so a read at the end returns 0.
size_t TStreamStorage::Read(void* data, size_t count) {
  const uint64_t available = FBuffer.size() - static_cast<uint64_t>(FPosition);
  if (count > available) count = static_cast<size_t>(available);
  if (count) std::memcpy(data, FBuffer.data() + FPosition, count);
  FPosition += static_cast<int64_t>(count);
  return count;
}

void TStreamStorage::Write(const void* data, size_t count) {
  if (count == 0) return;
  // Raw bytes bypass the index; FindValue re-checks an indexed entry's size for this reason.
  const size_t end = static_cast<size_t>(FPosition) + count;
  if (end > FBuffer.size()) {
    // Grow geometrically: a received message arrives in many small pieces.
    if (end > FBuffer.capacity()) FBuffer.reserve(std::max(end, FBuffer.capacity() * 2));
    FBuffer.resize(end);
  }
  std::memcpy(FBuffer.data() + FPosition, data, count);
  FPosition = static_cast<int64_t>(end);
}

void TStreamStorage::LoadFromBytes(const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Copies the bytes; the vector overload takes its argument by value and moves it in.
  LoadFromBytes(std::vector<uint8_t>(p, p + count));
}

void TStreamStorage::LoadFromBytes(std::vector<uint8_t> bytes) {
  // The old index points into the old buffer, so it is emptied before the buffer is replaced; the
  // next lookup scans from offset 0.
  FIndex.Clear();
  FBuffer = std::move(bytes);
  FPosition = 0;
  FScanPosition = 0;
  FDamagedAt = -1;
}

// ---- TMessageData ----

int32_t TMessageData::QueryInterface(const TInterfaceId& iid, void** object) {
  static constexpr TInterfaceId kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // A null out-pointer gets the no-interface code and nothing is written through it.
  if (!object) return kQueryNoInterface;
  if (iid == IMessageData::IID || iid == kUnknown) {
    *object = static_cast<IMessageData*>(this);
    // The caller receives its own reference and must release it.
    AddRef();
    return kQueryOk;
  }
  *object = nullptr;
  return kQueryNoInterface;
}

// Adopt takes over the initial count of 1 without adding one, so the returned pointer holds the
// only reference.
IMessageDataPtr CreateMessageData() { return IMessageDataPtr::Adopt(new TMessageData()); }
