// The message: a reference-counted object with an 8-bit ID and a data part of named, typed values.
//
// The data part (TStreamStorage) is one byte buffer of entries appended one after another:
//   N  (int32 LE)  name length in bytes, 2 x UTF-16 code units
//   name           UTF-16LE, no terminator
//   S  (int64 LE)  value length in bytes
//   value          Boolean: 1 byte; Integer/Cardinal: 4 bytes LE; String: UTF-16LE, never empty
// No header, no trailer, no type tags. The same bytes are the in-memory form, the pipe form and the file
// form, so a received or loaded message is never converted or parsed as a whole.
//
// Names are found through a 50-bucket index (ELF hash of the name) that is filled lazily: a lookup that
// misses the index scans on from where the last scan stopped, indexing every name it passes. A received
// buffer is read on the first lookup only as far as the wanted name.
//
// Received buffers come from other processes and from files and are not trusted. Scanning checks every
// length against the bytes that are really there; the first damaged entry (a negative, odd or overlong
// name length, a negative or overlong value length) ends the scan for good, and every name at or beyond
// it reads as absent. Nothing is allocated on the strength of a length field, and an Integer or Cardinal
// whose stored size is not 4 reads as 0.
//
// Public API:
//   IMessageDataPtr msg = CreateMessageData();        // ID empty, buffer empty, one reference
//   msg->SetID("12"); msg->GetID();
//   TStreamStorage& d = msg->GetData();               // lives as long as the message
//   d.WriteString(u"url", u"http://..."); d.WriteInteger(u"result", -1);   // duplicates raise Exception
//   d.ReadString(u"url"); d.ReadInteger(u"result");   // absent: empty / 0
//   d.Size(); d.SetPosition(0); d.Read(buf, n); d.Write(buf, n);   // raw access for the transport
//   d.LoadFromBytes(bytes);                           // the whole buffer replaced, e.g. a file's bytes
//
// This file needs no <windows.h>; the reference count is a std::atomic, because a message may be created on
// one thread and released on another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Interface identifier, laid out as the platform's GUID.
struct TInterfaceId {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const TInterfaceId&, const TInterfaceId&) = default;
};

// Result codes of QueryInterface, the platform's values.
constexpr int32_t kQueryOk = 0;
constexpr int32_t kQueryNoInterface = static_cast<int32_t>(0x80004002u);

// The name index: 50 chained buckets chosen by the ELF hash of the name. A node does not copy the name; it
// points at the name's bytes in the buffer, which is never shortened while the index lives. Keys are the
// exact UTF-16 names and the hash runs over their code units, which for the plain ASCII names in use is
// the hash of their 8-bit form; two names that would share one 8-bit form (both '?') stay apart.
// A chain is walked in the order its names were entered, so a buffer that holds a name twice always
// answers with the first occurrence, whatever order the lookups came in.
class TStringHash {
 public:
  static constexpr uint32_t kBucketCount = 50;

  // Offset of the value-size field of the entry whose name starts at nameOffset, or -1.
  int64_t Find(const uint8_t* buffer, size_t bufferSize, const char16_t* name, size_t nameUnits,
               uint32_t hash) const;
  void Add(const uint8_t* buffer, size_t bufferSize, int64_t nameOffset, uint32_t nameBytes, uint32_t hash);
  void Clear();
  size_t Count() const { return FCount; }

 private:
  struct TNode {
    uint32_t NameBytes;
    int64_t NameOffset;  // the value-size field follows the name
  };
  // A chain, in the order its names were entered. The hashes sit apart from the nodes, so a lookup walks
  // a dense run of 32-bit numbers and touches a node only where the hash matches.
  struct TChain {
    std::vector<uint32_t> Hashes;
    std::vector<TNode> Nodes;
  };
  TChain FBuckets[kBucketCount];
  size_t FCount = 0;
};

class TStreamStorage {
 public:
  TStreamStorage() = default;
  TStreamStorage(const TStreamStorage&) = delete;
  TStreamStorage& operator=(const TStreamStorage&) = delete;

  // Writers append one entry. An empty name (and for WriteString an empty value) stores nothing. A name
  // already in the index raises Exception "Value with name "%s" already exists" and writes nothing.
  void WriteBoolean(std::u16string_view name, bool value);
  void WriteInteger(std::u16string_view name, int32_t value);
  void WriteCardinal(std::u16string_view name, uint32_t value);
  void WriteString(std::u16string_view name, std::u16string_view value);

  // Readers answer 0, false or empty for an absent name or a value of the wrong size.
  bool ReadBoolean(std::u16string_view name);
  int32_t ReadInteger(std::u16string_view name);
  uint32_t ReadCardinal(std::u16string_view name);
  std::u16string ReadString(std::u16string_view name);

  // Finds a name, leaves the position at its first value byte and yields S; false when absent.
  bool FindValue(std::u16string_view name, int64_t& valueSize);

  // Raw access to the buffer.
  int64_t Size() const { return static_cast<int64_t>(FBuffer.size()); }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position);        // clamped to 0 .. Size
  size_t Read(void* data, size_t count);     // up to count bytes at the position; advances
  void Write(const void* data, size_t count);  // at the position, growing the buffer; advances
  const uint8_t* Memory() const { return FBuffer.data(); }
  // Replaces the whole buffer (and forgets the index): a loaded file's bytes, exactly as they are.
  void LoadFromBytes(const void* data, size_t count);
  void LoadFromBytes(std::vector<uint8_t> bytes);
  void Clear() { LoadFromBytes(std::vector<uint8_t>()); }

  // How far the lazy scan has come, and whether a name is already in the index (no scanning).
  int64_t ScanPosition() const { return FScanPosition; }
  bool IsIndexed(std::u16string_view name) const;
  size_t IndexedCount() const { return FIndex.Count(); }

 private:
  void Append(std::u16string_view name, const void* value, size_t valueBytes);
  bool Scan(const std::u16string_view* wanted, uint32_t hash, int64_t& valueSize);
  int64_t LookupIndex(std::u16string_view name, uint32_t hash) const;
  bool ValueSizeAt(int64_t sizeOffset, int64_t& valueSize) const;
  void FinishRead();

  int64_t FScanPosition = 0;
  std::vector<uint8_t> FBuffer;
  int64_t FPosition = 0;
  TStringHash FIndex;
  // Offset of the first damaged entry met by a scan; scanning never goes past it. -1: none met.
  int64_t FDamagedAt = -1;
};

class IMessageData {
 public:
  static constexpr TInterfaceId IID = {0x478D31BF, 0x75D2, 0x4EFF, {0x8B, 0xCA, 0xC7, 0x2F, 0x41, 0xA6, 0x19, 0x2E}};

  virtual int32_t QueryInterface(const TInterfaceId& iid, void** object) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual std::string GetID() const = 0;
  virtual TStreamStorage& GetData() = 0;
  virtual void SetID(const std::string& id) = 0;

 protected:
  virtual ~IMessageData() = default;
};

// Reference-counted base: the creator holds the first reference; the release that reaches 0 deletes.
class TCromisInterfacedObject {
 public:
  TCromisInterfacedObject() = default;
  TCromisInterfacedObject(const TCromisInterfacedObject&) = delete;
  TCromisInterfacedObject& operator=(const TCromisInterfacedObject&) = delete;

 protected:
  virtual ~TCromisInterfacedObject() = default;
  int32_t DoAddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t DoRelease() {
    const int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }

 private:
  std::atomic<int32_t> FRefCount{1};
};

class TMessageData final : public TCromisInterfacedObject, public IMessageData {
 public:
  int32_t QueryInterface(const TInterfaceId& iid, void** object) override;
  int32_t AddRef() override { return DoAddRef(); }
  int32_t Release() override { return DoRelease(); }
  std::string GetID() const override { return FID; }
  TStreamStorage& GetData() override { return FData; }
  void SetID(const std::string& id) override { FID = id; }

 private:
  ~TMessageData() override = default;
  std::string FID;
  TStreamStorage FData;
};

// Holds one reference of an interface: adds one on copy, releases on destruction.
template <typename T>
class TInterfacePtr {
 public:
  TInterfacePtr() noexcept = default;
  TInterfacePtr(std::nullptr_t) noexcept {}
  // Takes over a reference the caller already holds (as from CreateMessageData).
  static TInterfacePtr Adopt(T* p) noexcept {
    TInterfacePtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  explicit TInterfacePtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  TInterfacePtr(const TInterfacePtr& o) noexcept : TInterfacePtr(o.p_) {}
  TInterfacePtr(TInterfacePtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TInterfacePtr& operator=(TInterfacePtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TInterfacePtr() { reset(); }

  void reset() noexcept {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

using IMessageDataPtr = TInterfacePtr<IMessageData>;

// A new message: ID empty, data part empty, reference count 1 held by the returned pointer.
IMessageDataPtr CreateMessageData();

// A name in the ANSI code page (Windows-1252), as the index and the duplicate-name error show it.
// Characters outside the code page become '?'.
std::string MessageNameToAnsi(std::u16string_view name);
