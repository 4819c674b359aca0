/*
 * Resolves the tool's folders (shell special folders with per-number overrides, the client root, a
 * temp folder) and reads, writes and copies shared files. Loads and saves run each whole
 * open-and-transfer step inside Retry, which repeats it as FileRetryPolicy says and rethrows the
 * last failure. Writes go through TBetterFileStream, which lifts read-only and hidden before
 * opening and puts them back when it is destroyed or its open fails. The override map is the only
 * shared state and is guarded by gOverrideLock; GetSpecialFolder ends the process rather than
 * return an empty path.
 */
#include "util/UFileUtils.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "util/ScopedWin.h"
#include "util/UVisualStyles.h"

namespace {

std::mutex gOverrideLock;
// A function-local static, so the map is built on first use whatever the order of static
// initialisation; every access holds gOverrideLock.
std::map<int, std::string>& Overrides() {
  static std::map<int, std::string> m;
  return m;
}

std::string LastErrorText(DWORD code) {
  char* buf = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  // FormatMessage's text ends in a line break, which the loop below strips; codes the system has
  // no text for give an empty string.
  std::string text = n && buf ? std::string(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs one try of a shared-file operation up to the policy's count; the last failure reaches the caller.
template <typename Fn>
auto Retry(Fn&& attempt) {
  // Copied once per call, so changing the policy during a run does not affect the loop already
  // running.
  const RetryPolicy policy = FileRetryPolicy();
  for (int i = 1;; ++i) {
    try {
      return attempt(i);
    } catch (...) {
      // With Tries 0 or 1 the first failure is rethrown. With the defaults, 100 tries leave 99
      // pauses of 100 ms, about 9.9 s, before the last exception reaches the caller.
      if (i >= policy.Tries) throw;
    }
    Sleep(policy.PauseMs);
  }
}

std::string FolderOf(const std::string& fileName) {
  // "a.txt" gives an empty folder, "C:\a.txt" gives "C:\" and "C:\x\a.txt" gives "C:\x".
  const size_t p = fileName.find_last_of('\\');
  if (p == std::string::npos) return std::string();
  // A drive root keeps its backslash: "C:\a.txt" lives in "C:\".
  if (p == 2 && fileName[1] == ':') return fileName.substr(0, 3);
  return fileName.substr(0, p);
}

// The existence test ForceDirectories uses: links are followed, unreadable folders count as existing.
bool FolderExistsForCreate(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    // Errors other than "not there" (access denied, for instance) count as existing, so
    // ForceDirectories stops instead of trying to create a folder it cannot see.
    return !(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH ||
             err == ERROR_INVALID_NAME);
  }
  // A file of that name gives false; CreateDirectoryA will then fail on it.
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A linked folder exists only if its target opens; backup semantics are needed to open a
  // directory at all, and a dangling link gives false.
  win::ScopedFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f.valid();
}

std::vector<uint8_t> ReadWholeFile(HANDLE h, const std::string& fileName) {
  std::vector<uint8_t> data;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) throw EInOutError("Datei " + fileName + " kann nicht gelesen werden", GetLastError());
  // Sized to the length at this moment; if the file shrinks, ReadFile returns 0 early and the
  // resize below trims the rest, and if it grows the extra bytes are not read.
  data.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data.size()) {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so the file is read in chunks of at most 1 MiB.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    if (!ReadFile(h, data.data() + done, want, &got, nullptr))
      throw EInOutError("Datei " + fileName + " kann nicht gelesen werden", GetLastError());
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  return data;
}

std::vector<uint8_t> ReadExistingFile(const std::string& fileName) {
  // Write sharing lets the file be read while another process still holds it open for writing.
  win::ScopedFile f(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw EFCreateError("Datei " + fileName + " kann nicht geöffnet werden", GetLastError());
  return ReadWholeFile(f.get(), fileName);
}

void WriteStream(const TMemoryStream& stream, const std::string& fileName) {
  ForceFileFolder(fileName);
  // Truncates the old content. Leaving the scope closes the file and restores its attributes, also
  // when Write throws.
  TBetterFileStream out(fileName, true, true);
  out.Write(stream.data(), stream.size());
}

}  // namespace

void SetSpecialFolderOverride(int csidl, const std::string& path) {
  std::lock_guard<std::mutex> lock(gOverrideLock);
  // An empty path removes the override, so no override can be empty.
  if (path.empty())
    Overrides().erase(csidl);
  else
    Overrides()[csidl] = path;
}

std::string GetSpecialFolder(int csidl) {
  {
    std::lock_guard<std::mutex> lock(gOverrideLock);
    auto it = Overrides().find(csidl);
    // An override is returned as given, without adding a trailing backslash.
    if (it != Overrides().end()) return it->second;
  }
  std::string path;
  LPITEMIDLIST pidl = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl))) {
    char buf[MAX_PATH] = {};
    if (SHGetPathFromIDListA(pidl, buf)) path = buf;
    CoTaskMemFree(pidl);
  } else {
    char buf[MAX_PATH] = {};
    // Only this fallback adds a trailing backslash; the branch above returns the shell's path as
    // it is.
    if (SHGetSpecialFolderPathA(nullptr, buf, csidl, FALSE)) path = AddTrailingBackslash(buf);
  }
  // No folder is fatal: the user sees the system text, and the process exits, so callers never get
  // an empty path.
  if (path.empty()) {
    const std::string text = "Systemfehler:\r\n" + LastErrorText(GetLastError());
    TVisualStylesScope visualStyles;
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
    ExitProcess(0);
  }
  return path;
}

std::string GetClientRoot() {
  const std::string root = AddTrailingBackslash(GetSpecialFolder(kCsidlCommonDocuments)) + "KV-ClientRoot\\" +
                           "default" + "\\";
  // The result is ignored, so the path is returned even if it could not be created.
  ForceDirectories(root);
  return root;
}

std::string GetTempFolder(const std::string& sub) {
  std::string path;
  const DWORD needed = GetTempPathA(0, nullptr);
  if (needed > 0) {
    path.resize(needed);
    // The first call counts the terminating null and the second does not; for example, needed 20
    // gives n 19 and keeps 19 characters. If n is not below needed, the path is dropped and the
    // folder becomes "\KVTempDir\".
    const DWORD n = GetTempPathA(needed, path.data());
    path.resize(n < needed ? n : 0);
  }
  if (path.empty() || path.back() != '\\') path += '\\';
  path += "KVTempDir\\";
  if (!sub.empty()) path += sub + "\\";
  ForceDirectories(path);
  return path;
}

std::string AddTrailingBackslash(const std::string& path) {
  if (path.empty()) return path;
  const char last = path.back();
  if (last == ':' || last == '\\') return path;
  // A lone drive letter becomes a root: "C" gives "C:\", while "C:" stays as it is.
  if (path.size() == 1 && ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z'))) return path + ":\\";
  return path + "\\";
}

std::string RemoveTrailingBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

bool FileExists(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) return false;
    // When attributes cannot be read for another reason, the directory listing is asked instead.
    WIN32_FIND_DATAA fd;
    win::ScopedFind find(FindFirstFileA(path.c_str(), &fd));
    return find.valid() && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return !(attr & FILE_ATTRIBUTE_DIRECTORY);
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return false;
  // A linked file exists only if its target opens; a sharing violation means the target is there
  // but held open.
  win::ScopedFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (f) return true;
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& folder) {
  if (folder.empty()) throw EInOutError("Verzeichnis kann nicht erstellt werden", 3);
  const std::string dir = RemoveTrailingBackslash(folder);
  // Anything under three characters ("C:" or a root after trimming) counts as present. Trace for
  // "C:\a\b\": dir is "C:\a\b", the parent is "C:\a\", which recurses to "C:\a" and its parent
  // "C:\", and then to "C:", which returns true; "C:\a" and then "C:\a\b" are created.
  if (dir.size() < 3 || FolderExistsForCreate(dir)) return true;
  const size_t p = dir.find_last_of("\\:");
  const std::string parent = p == std::string::npos ? std::string() : dir.substr(0, p + 1);
  // A path ending in a colon would be its own parent; this stops the recursion.
  if (parent == dir) return true;
  if (!parent.empty() && !ForceDirectories(parent)) return false;
  return CreateDirectoryA(dir.c_str(), nullptr) != FALSE;
}

void ForceFileFolder(const std::string& fileName) {
  const std::string folder = FolderOf(fileName);
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
}

TBetterFileStream::TBetterFileStream(const std::string& fileName, bool clearAttributes, bool truncate)
    : FFileName(fileName) {
  if (clearAttributes && FileExists(fileName)) {
    // The original attributes are kept in full, and RestoreAttributes writes back this value.
    FAttributes = GetFileAttributesA(fileName.c_str());
    if (FAttributes != INVALID_FILE_ATTRIBUTES) {
      if (FAttributes & FILE_ATTRIBUTE_READONLY) {
        FRestore = true;
        SetFileAttributesA(fileName.c_str(), FAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      // Read again after read-only was cleared, so hidden is removed from the current value.
      // Creating over an existing hidden file with FILE_ATTRIBUTE_NORMAL fails otherwise.
      const DWORD now = GetFileAttributesA(fileName.c_str());
      if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_HIDDEN)) {
        FRestore = true;
        SetFileAttributesA(fileName.c_str(), now & ~FILE_ATTRIBUTE_HIDDEN);
      }
    }
  }
  FHandle = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    RestoreAttributes();  // the constructor fails, so no destructor will put them back
    char text[600];
    snprintf(text, sizeof text, "Datei %s kann nicht erstellt werden", fileName.c_str());
    throw EFCreateError(text, err);
  }
}

TBetterFileStream::~TBetterFileStream() {
  // The handle is closed before the attributes are set back, so the write happens before read-only
  // returns.
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  RestoreAttributes();
}

void TBetterFileStream::RestoreAttributes() {
  // FRestore is cleared, so a second call does nothing.
  if (FRestore) {
    SetFileAttributesA(FFileName.c_str(), FAttributes);
    FRestore = false;
  }
}

void TBetterFileStream::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    // A write that reports success with nothing written counts as a failure; otherwise the loop
    // would never end. Partial writes advance and continue.
    if (!WriteFile(FHandle, p, chunk, &written, nullptr) || written == 0)
      throw EInOutError("Datei " + FFileName + " kann nicht geschrieben werden", GetLastError());
    p += written;
    size -= written;
  }
}

std::vector<uint8_t> TBetterFileStream::ReadAll() {
  // Rewinds first, so earlier writes do not hide the start; afterwards the pointer is at the end.
  SetFilePointer(FHandle, 0, nullptr, FILE_BEGIN);
  return ReadWholeFile(FHandle, FFileName);
}

RetryPolicy& FileRetryPolicy() {
  // One policy for every Retry caller in the process.
  static RetryPolicy policy;
  return policy;
}

void SaveStringsToFile(const TStringList& list, const std::string& fileName) {
  const std::string text = list.Text();
  // Built once outside Retry, so each try writes the same bytes.
  const TMemoryStream bytes(text.begin(), text.end());
  Retry([&](int) {
    WriteStream(bytes, fileName);
    return 0;
  });
}

void LoadStringsFromFile(TStringList& list, const std::string& fileName) {
  Retry([&](int) {
    // A missing file leaves the list unchanged and is not an error.
    if (FileExists(fileName)) {
      const std::vector<uint8_t> data = ReadExistingFile(fileName);
      list.SetText(std::string(data.begin(), data.end()));
    }
    return 0;
  });
}

bool SaveStreamToFile(const TMemoryStream& stream, const std::string& fileName) {
  Retry([&](int) {
    WriteStream(stream, fileName);
    return 0;
  });
  // Always true; a failure arrives as the exception from the last try.
  return true;
}

void LoadStreamFromFile(TMemoryStream& stream, const std::string& fileName) {
  Retry([&](int) {
    // A missing file leaves the stream unchanged.
    if (FileExists(fileName)) stream = ReadExistingFile(fileName);
    return 0;
  });
}

std::string SaveStreamToFileAltName(const TMemoryStream& stream, const std::string& fileName) {
  const size_t p = fileName.find_last_of('\\');
  const std::string folder = p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
  const std::string name = p == std::string::npos ? fileName : fileName.substr(p + 1);
  return Retry([&](int attempt) {
    const std::string target =
        attempt == 1 ? fileName : AddTrailingBackslash(folder) + "[" + std::to_string(attempt - 1) + "]" + name;
    WriteStream(stream, target);
    return target;
  });
}

bool DeleteFileIfExists(const std::string& fileName) {
  // A file that is not there counts as deleted.
  if (FileExists(fileName)) return DeleteFileA(fileName.c_str()) != FALSE;
  return true;
}

std::string FileErrorReason(const std::exception& error) {
  unsigned long code = 0;
  // The first matching exception type supplies the code; other types, or a code of 0, fall back to
  // what().
  if (const auto* io = dynamic_cast<const EInOutError*>(&error))
    code = static_cast<unsigned long>(io->ErrorCode);
  else if (const auto* create = dynamic_cast<const EFCreateError*>(&error))
    code = create->OSError;
  else if (const auto* os = dynamic_cast<const EOSError*>(&error))
    code = os->ErrorCode;
  if (code == 0) return error.what();
  std::string text = LastErrorText(static_cast<DWORD>(code));
  if (text.empty()) text = error.what();
  return text + " (" + std::to_string(code) + ")";
}

std::string FileErrorNotice(const std::string& what, const std::string& fileName, const std::exception& error) {
  return what + "\r\nDatei: " + fileName + "\r\nGrund: " + FileErrorReason(error);
}

DWORD CopyRetryPauseMs(int failedTry) { return static_cast<DWORD>(100 * failedTry); }

bool CopyFileRetry(const std::string& source, const std::string& target) {
  const std::string targetFolder = FolderOf(target);
  if (!targetFolder.empty()) ForceDirectories(targetFolder);
  win::ScopedFile src(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!src) throw EFCreateError("Datei " + source + " kann nicht geöffnet werden", GetLastError());
  LARGE_INTEGER size{};
  // If this fails, size stays 0 and the buffer below is one byte.
  GetFileSizeEx(src.get(), &size);
  // At least one byte and at most 61440; an empty source still yields an empty target.
  const size_t bufSize = static_cast<size_t>(std::min<LONGLONG>(std::max<LONGLONG>(size.QuadPart, 1), 61440));
  std::vector<uint8_t> buf(bufSize);
  // Only opening and writing the target is retried; a source that cannot be opened throws at once.
  // The ten pauses add up to 5.5 s.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    bool ok = false;
    {
      // Share mode 0 keeps other processes out of the target during the copy.
      win::ScopedFile dst(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
      if (dst) {
        // Each try restarts from the beginning of the source.
        SetFilePointer(src.get(), 0, nullptr, FILE_BEGIN);
        ok = true;
        for (;;) {
          DWORD got = 0;
          if (!ReadFile(src.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            ok = false;
            break;
          }
          if (got == 0) break;
          DWORD written = 0;
          if (!WriteFile(dst.get(), buf.data(), got, &written, nullptr) || written != got) {
            ok = false;
            break;
          }
        }
      }
    }
    if (ok) return true;
    Sleep(CopyRetryPauseMs(attempt));
  }
  return false;
}

int NewUniqueNumber() {
  GUID guid;
  const HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) throw EOSError("CoCreateGuid fehlgeschlagen", static_cast<unsigned long>(hr));
  char text[40];
  snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
           guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // The formatted text is exactly 36 characters (8-4-4-4-12 with four dashes), and the buffer
  // leaves room for the terminator.
  return static_cast<int>(ElfHash(text, 36));
}
