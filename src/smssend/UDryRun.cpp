#include "smssend/UDryRun.h"

#include <cctype>

namespace {

// Query keys whose value is a password, a gateway key or a hash of the password.
constexpr const char* kSecretKeys[] = {"password", "pass", "pwd", "key"};
// XML elements that hold a password, as they stand in a body and URL-encoded inside a query value.
constexpr std::pair<const char*, const char*> kSecretElements[] = {
    {"<pwd>", "</pwd>"},
    {"<password>", "</password>"},
    {"%3Cpwd%3E", "%3C%2Fpwd%3E"},
    {"%3Cpassword%3E", "%3C%2Fpassword%3E"},
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsSecretKey(const std::string& key) {
  const std::string k = Lower(key);
  for (const char* secret : kSecretKeys)
    if (k == secret) return true;
  return false;
}

// Masks the text between every start and end marker (compared without regard to case).
std::string MaskElements(const std::string& text) {
  std::string out = text;
  const std::string lower = Lower(text);
  for (const auto& [open, close] : kSecretElements) {
    const std::string o = Lower(open), c = Lower(close);
    size_t from = 0;
    while ((from = lower.find(o, from)) != std::string::npos) {
      const size_t start = from + o.size();
      const size_t end = lower.find(c, start);
      if (end == std::string::npos) break;
      out.replace(start, end - start, MaskSecret(out.substr(start, end - start)));
      from = end + c.size();
    }
  }
  return out;
}

std::string MaskHeaderValue(const std::string& name, const std::string& value) {
  if (Lower(name) != "authorization") return value;
  // "Basic <credentials>": the scheme says how to read the rest and is no secret.
  const size_t blank = value.find(' ');
  if (blank == std::string::npos) return MaskSecret(value);
  return value.substr(0, blank + 1) + MaskSecret(value.substr(blank + 1));
}

}  // namespace

std::string MaskSecret(const std::string& value) {
  if (value.size() <= 2) return std::string(value.size(), '*');
  return value.substr(0, 2) + std::string(value.size() - 2, '*');
}

std::string MaskUrl(const std::string& url) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return MaskElements(url);
  std::string out = url.substr(0, q + 1);
  const std::string query = url.substr(q + 1);
  size_t from = 0;
  while (true) {
    const size_t amp = query.find('&', from);
    const std::string pair = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && IsSecretKey(pair.substr(0, eq)))
      out += pair.substr(0, eq + 1) + MaskSecret(pair.substr(eq + 1));
    else
      out += MaskElements(pair);
    if (amp == std::string::npos) break;
    out += '&';
    from = amp + 1;
  }
  return out;
}

std::string FormatDryRun(const TCapturedRequest& request) {
  std::string out = request.Method + " " + MaskUrl(request.Url) + "\r\n";
  for (const auto& [name, value] : request.Headers) out += name + ": " + MaskHeaderValue(name, value) + "\r\n";
  if (!request.Body.empty()) out += "\r\n" + MaskElements(request.Body) + "\r\n";
  return out;
}
