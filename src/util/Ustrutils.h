// Text helpers shared across the program. 8-bit strings are Windows-1252 unless a 16-bit text is named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Replaces every occurrence of oldText in text, comparing Windows-1252 letters without regard to case.
// The inserted text is not scanned again, so matches never overlap.
void ReplaceAll(std::string& text, const std::string& oldText, const std::string& newText);

// True when two Windows-1252 bytes are equal or the two cases of one letter.
bool AnsiCharsMatchIgnoreCase(unsigned char a, unsigned char b);

// Leading and trailing characters with codes up to 32 (blanks, tabs, line breaks, control codes) removed.
std::string TrimControl(const std::string& text);

// Every CR LF, lone CR and lone LF becomes one character of code 8, the stored form of a line break in the
// program's name=value files. A raw line break would end the line and turn the rest of the value into
// lines of its own, so a pasted text could forge entries.
std::string LineBreaksToStored(const std::string& text);

// Every run of blanks (code 32 only) becomes one blank.
std::string CollapseBlanks(const std::string& text);

// Splits text at separator. maxCount > 0 makes the last piece hold the rest; fixedCount != 0 pads with
// empty pieces or drops surplus ones, also when there is nothing to split (an empty text or a negative
// maxCount), so a caller may index up to fixedCount - 1 without checking. The text ends at its first NUL.
void Split(const std::string& separator, const std::string& text, int maxCount, int fixedCount,
           std::vector<std::string>& result);

// 16-bit text to UTF-8 bytes held in an 8-bit string.
std::string Utf8Encode(const std::u16string& text);

// Dispatches the calling thread's window messages for the given time. Waits for messages rather than
// spinning, so the caller's core stays idle while nothing arrives. A quit request ends the wait at once
// and is posted again for the thread's own message loop.
void PumpMessages(uint32_t durationMs);

// Clears the reference first, then destroys what it held.
template <typename T>
void ReleaseObject(T*& ref) {
  T* old = ref;
  ref = nullptr;
  delete old;
}
template <typename T>
void ReleaseObject(std::unique_ptr<T>& ref) {
  std::unique_ptr<T> old = std::move(ref);
}

// An ordinary string list: lines in order.
class TStringList {
 public:
  virtual ~TStringList() = default;

  std::vector<std::string> Strings;

  int Count() const { return static_cast<int>(Strings.size()); }
  const std::string& operator[](int i) const { return Strings.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return Strings.at(static_cast<size_t>(i)); }
  void Add(const std::string& line) { Strings.push_back(line); }
  void Insert(int index, const std::string& line) { Strings.insert(Strings.begin() + index, line); }
  void Delete(int index) { Strings.erase(Strings.begin() + index); }
  void Clear() { Strings.clear(); }
  int IndexOf(const std::string& line) const;

  // The lines joined with CR LF after each; and the reverse, splitting at CR LF, CR or LF.
  std::string Text() const;
  void SetText(const std::string& text);
};

// A string list with name=value helpers. Names compare without regard to case unless CaseSensitive.
class TStringListEx : public TStringList {
 public:
  bool CaseSensitive = false;
  char NameValueSeparator = '=';

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(const std::string& name) const;
  // Line breaks in value are stored as code 8 (LineBreaksToStored): a line of this list is one line of its
  // file.
  void SetValue(const std::string& name, const std::string& value);
  int IndexOfName(const std::string& name) const;

 private:
  bool SameName(const std::string& a, const std::string& b) const;
};
