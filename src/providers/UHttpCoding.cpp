// Base64 and MD5 come from the platform's own crypto libraries rather than code of our own.
#include "providers/UHttpCoding.h"

#include "util/ULazyDll.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>
#include <vector>

#include "util/Exceptions.h"

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "ü" (C3 BC) comes out as
// "%C3%BC".
std::string URLEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '!' ||
                      b == '$' || b == '\'' || b == '(' || b == ')' || b == '*' || b == '-' || b == '.' ||
                      b == '@' || b == '_';
    if (keep) {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first: "/" (0x2F) becomes "%2F".
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string Base64Encode(const std::string& text) {
  // Empty input returns at once, without loading crypt32 or calling it.
  if (text.empty()) return std::string();
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(text.data());
  const DWORD size = static_cast<DWORD>(text.size());
  DWORD needed = 0;
  // The lookup runs once per process; if it yields nothing, every later call throws.
  static const auto binaryToString =
      LoadSystemFunction<decltype(&CryptBinaryToStringA)>("crypt32.dll", "CryptBinaryToStringA");
  // The first call, with a null buffer, only asks for the needed length.
  if (!binaryToString || !binaryToString(data, size, flags, nullptr, &needed))
    throw EOSError("Base64-Kodierung fehlgeschlagen", GetLastError());
  std::string out(needed, '\0');
  if (!binaryToString(data, size, flags, out.data(), &needed))
    throw EOSError("Base64-Kodierung fehlgeschlagen", GetLastError());
  out.resize(needed);  // the second call reports the length without the terminating NUL
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

namespace {

// Closes the algorithm and hash handles on every path.
struct HashHandles {
  BCRYPT_ALG_HANDLE Alg = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~HashHandles() {
    // The hash is destroyed before its algorithm provider is closed, since the hash object belongs
    // to that provider.
    if (Hash) BCryptDestroyHash(Hash);
    if (Alg) BCryptCloseAlgorithmProvider(Alg, 0);
  }
};

void Check(NTSTATUS status) {
  // A negative NTSTATUS is an error; zero and positive informational codes pass.
  if (status < 0) throw EOSError("MD5-Berechnung fehlgeschlagen", static_cast<unsigned long>(status));
}

}  // namespace

std::string MD5Hex(const std::string& text) {
  HashHandles h;
  Check(BCryptOpenAlgorithmProvider(&h.Alg, BCRYPT_MD5_ALGORITHM, nullptr, 0));
  Check(BCryptCreateHash(h.Alg, &h.Hash, nullptr, 0, nullptr, 0, 0));
  // Empty text skips the data call, and the hash is finished over no input.
  if (!text.empty())
    Check(BCryptHashData(h.Hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                         static_cast<ULONG>(text.size()), 0));
  // MD5 always yields 16 bytes, which become 32 lower-case hex digits.
  UCHAR digest[16];
  Check(BCryptFinishHash(h.Hash, digest, sizeof digest, 0));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (UCHAR b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}
