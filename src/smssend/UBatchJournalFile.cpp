/*
 * Holds the journal file on disk. Open takes it for reading and writing while others may only
 * read, parses it with ParseJournal, cuts off what follows the last good line and writes the
 * header into an empty journal. Append then adds each record at the end and flushes it before
 * returning, so every record is on disk before the caller goes on. ReadJournalFile and
 * ReadWholeFile read without holding the file for writing.
 */
#include "smssend/UBatchJournalFile.h"

#include "util/UAnsi.h"

namespace {

// A journal of a list of thousands of rows is a few megabytes; anything far beyond that is not one.
constexpr size_t kMaxJournalBytes = 256u << 20;
// A run that has just ended, or was ended, may hold the journal a moment longer while the system closes its
// handles; a run that is really going on holds it far longer than this.
constexpr DWORD kJournalInUseWaitMs = 2000;
// A 2000 ms wait with 50 ms between tries gives Open about 40 attempts before it reports the
// journal as in use.
constexpr DWORD kJournalInUsePollMs = 50;

// char16_t and wchar_t are both 16-bit on Windows, so the buffer is passed as it is.
LPCWSTR W(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

std::string ErrorText(DWORD code) { return "Fehler " + std::to_string(code); }

// A file above limit is refused before any allocation. Reading also stops at end of file, and the
// string is cut to what was read, so a file that shrank meanwhile yields fewer bytes, not trailing
// zeros.
bool ReadAll(HANDLE file, size_t limit, std::string& bytes, DWORD& code) {
  bytes.clear();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    code = GetLastError();
    return false;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > limit) {
    code = ERROR_FILE_TOO_LARGE;
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
      code = GetLastError();
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

// WriteFile may write less than asked, hence the loop; zero bytes written counts as failure so the
// loop cannot spin.
bool WriteAll(HANDLE file, const std::string& bytes, DWORD& code) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0) {
      code = GetLastError();
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

std::u16string JournalPathFor(const std::u16string& listPath) { return listPath + u".journal.txt"; }

std::string TJournalFile::FailText(const char* what, DWORD code) const {
  return std::string("Das Versandjournal ") + WideToAnsi(FPath) + " " + what + " (" + ErrorText(code) + ").";
}

bool TJournalFile::Open(const std::u16string& path, const std::string& listNameUtf8, TJournalContent& content,
                        std::string& error) {
  FPath = path;
  const ULONGLONG until = GetTickCount64() + kJournalInUseWaitMs;
  DWORD code = 0;
  while (true) {
    // Sharing only reading makes another run's open for writing fail with a sharing violation;
    // OPEN_ALWAYS creates a missing journal.
    FHandle.reset(CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    code = FHandle ? 0 : GetLastError();
    // Only a sharing violation is retried, and only until the deadline; any other error ends the
    // loop at once.
    if (code != ERROR_SHARING_VIOLATION || GetTickCount64() >= until) break;
    Sleep(kJournalInUsePollMs);
  }
  if (!FHandle) {
    if (code == ERROR_SHARING_VIOLATION)
      error = "Die Liste wird gerade von einem anderen Aufruf gesendet (ihr Versandjournal " + WideToAnsi(path) +
              " ist in Gebrauch).";
    else
      error = FailText("kann nicht geöffnet werden", code);
    return false;
  }
  std::string bytes;
  if (!ReadAll(FHandle.get(), kMaxJournalBytes, bytes, code)) {
    error = FailText("kann nicht gelesen werden", code);
    return false;
  }
  if (!ParseJournal(bytes, content, error)) {
    error += " (" + WideToAnsi(path) + ")";
    return false;
  }
  // What follows the last good line is a step that never finished; the next record starts there.
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(content.ValidBytes);
  // Only when bytes follow the last good line, so a sound journal is left as it is.
  if (content.ValidBytes != bytes.size() &&
      (!SetFilePointerEx(FHandle.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle.get()))) {
    error = FailText("kann nicht gekürzt werden", GetLastError());
    return false;
  }
  // Without a byte-order mark, ValidBytes is 0 only for an empty file or one whose damaged content
  // was just cut off; either gets the header.
  if (content.ValidBytes == 0) return Append(JournalHeader(listNameUtf8), error);
  return true;
}

bool TJournalFile::Append(const std::string& line, std::string& error) {
  LARGE_INTEGER zero{};
  DWORD code = 0;
  // Seeks to the end before each write, so every record lands after the last wherever the file
  // pointer stood.
  if (!SetFilePointerEx(FHandle.get(), zero, nullptr, FILE_END)) {
    error = FailText("kann nicht geschrieben werden", GetLastError());
    return false;
  }
  if (!WriteAll(FHandle.get(), line, code)) {
    error = FailText("kann nicht geschrieben werden", code);
    return false;
  }
  if (!FlushFileBuffers(FHandle.get())) {
    error = FailText("kann nicht auf den Datenträger geschrieben werden", GetLastError());
    return false;
  }
  return true;
}

bool ReadJournalFile(const std::u16string& path, TJournalContent& content, std::string& error) {
  content = TJournalContent{};
  // When the attributes cannot be read, the path counts as no journal and content stays empty.
  if (GetFileAttributesW(W(path)) == INVALID_FILE_ATTRIBUTES) return true;
  std::string bytes;
  if (!ReadWholeFile(path, kMaxJournalBytes, bytes, error)) return false;
  if (!ParseJournal(bytes, content, error)) {
    error += " (" + WideToAnsi(path) + ")";
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::u16string& path, size_t limit, std::string& bytes, std::string& error) {
  // Shares writing too, so it can read a journal a running batch holds open.
  win::ScopedFile file(CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  // Taken right after CreateFileW; ReadAll replaces it when reading is the step that fails.
  DWORD code = GetLastError();
  if (file && ReadAll(file.get(), limit, bytes, code)) return true;
  error = "Die Datei " + WideToAnsi(path) + " kann nicht gelesen werden (" +
          (code == ERROR_FILE_TOO_LARGE ? std::string("zu groß") : ErrorText(code)) + ").";
  return false;
}
