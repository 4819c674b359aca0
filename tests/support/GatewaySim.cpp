/*
 * Implements the test client of the gateway simulator. Each object picks a path prefix when built
 * and clears that prefix on the simulator at construction and destruction, if all three ports are
 * set. Script turns answers into JSON, with body bytes as Base64. Requests reads records back,
 * mapping path and header text to the bytes that were received and decoding the body from Base64.
 * Every simulator call goes through Control: one WinInet request to /__sim/ on the HTTP port,
 * which throws std::runtime_error on unset ports, a WinInet failure or a non-200 status.
 */
#include "support/GatewaySim.h"

#include <wininet.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testing_support {

namespace {

// Owns one WinInet handle and closes it on scope exit, so Control's early throws leak nothing;
// copying is deleted so a handle is closed only once.
struct InetHandle {
  HINTERNET h = nullptr;
  explicit InetHandle(HINTERNET handle) : h(handle) {}
  ~InetHandle() {
    if (h) InternetCloseHandle(h);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
};

int EnvPort(const char* name) {
  char buf[32];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // GetEnvironmentVariableA returns the needed size when the buffer is too small, so n >= sizeof
  // buf means the value does not fit; 0 (also from atoi on non-numeric text) makes Available()
  // false.
  if (n == 0 || n >= sizeof buf) return 0;
  return std::atoi(buf);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// JSON texts travel as UTF-8; the byte values the tests care about go as Base64, so any bytes survive.
nlohmann::json AnswerJson(const SimAnswer& a) {
  // status and body_b64 are always sent and the rest only when set; e.g. mode "flaky" with delayMs
  // 300 gives status 200, body_b64 "", delay_ms 300, mode "flaky".
  nlohmann::json j;
  j["status"] = a.status;
  j["body_b64"] = Base64Encode(a.body);
  if (!a.contentType.empty()) j["content_type"] = a.contentType;
  if (a.delayMs) j["delay_ms"] = a.delayMs;
  if (a.close) j["close"] = true;
  if (!a.mode.empty()) j["mode"] = a.mode;
  if (a.depth) j["depth"] = a.depth;
  if (a.intervalMs) j["interval_ms"] = a.intervalMs;
  if (a.limitMs) j["limit_ms"] = a.limitMs;
  if (a.dropPercent) j["drop_percent"] = a.dropPercent;
  if (a.unavailablePercent) j["unavailable_percent"] = a.unavailablePercent;
  if (a.seed) j["seed"] = a.seed;
  if (!a.headers.empty()) {
    // Each header is a two-element array, which keeps order and duplicate names, unlike a JSON
    // object.
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [name, value] : a.headers) h.push_back({name, value});
    j["headers"] = h;
  }
  return j;
}

bool SameName(const std::string& a, const std::string& b) {
  // Case-insensitive comparison in the invariant locale, so "content-type" matches "Content-Type";
  // the size check only skips the call for different lengths.
  return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                                                b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The simulator reads the request line and headers as Latin-1 and sends them as JSON (UTF-8 here);
// mapping each character back to one byte gives the bytes that were on the wire.
std::string Latin1Bytes(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // A lead byte 0xC0-0xDF with a following byte is a two-byte sequence; e.g. C3 BC gives (0x03
    // << 6) | 0x3C = 0xFC. Other bytes, ASCII included, are copied as they are.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  // Each whole group of three bytes fills 24 bits and gives four 6-bit indexes into kB64.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One leftover byte gives two characters plus "==", two give three plus "="; e.g. 4 bytes give 4
  // + 4 = 8 characters.
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    // The zero check matters: strchr on '\0' would find the table's terminator and give index 64.
    const char* p = c ? std::strchr(kB64, c) : nullptr;
    if (!p) continue;  // padding and line breaks
    // Every 8 bits collected emit one byte; only the low bits are read, so v wrapping on long
    // input does no harm, and bits left over at the end are dropped.
    v = (v << 6) | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

std::string SimRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return std::string();
}

bool SimRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (SameName(h.first, name)) return true;
  return false;
}

std::vector<std::string> SimRequest::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) out.push_back(v);
  return out;
}

GatewaySim::GatewaySim()
    : httpPort_(EnvPort("SMS_GATEWAY_HTTP_PORT")),
      httpsPort_(EnvPort("SMS_GATEWAY_HTTPS_PORT")),
      badTlsPort_(EnvPort("SMS_GATEWAY_BADTLS_PORT")) {
  // The shared counter keeps prefixes apart for objects made in one process within the same tick;
  // the process id separates parallel test executables.
  static LONG counter = 0;
  prefix_ = "/~" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(InterlockedIncrement(&counter)) + "_" +
            std::to_string(GetTickCount());
  // Guarded because Reset throws through Control when ports are unset, and a constructor should
  // not fail for that.
  if (Available()) Reset();
}

GatewaySim::~GatewaySim() {
  try {
    // Exceptions are swallowed because one leaving a destructor would end the program.
    if (Available()) Reset();
  } catch (...) {
  }
}

int GatewaySim::Port(SimPort port) const {
  switch (port) {
    case SimPort::Http: return httpPort_;
    case SimPort::Https: return httpsPort_;
    case SimPort::BadTls: return badTlsPort_;
  }
  return 0;
}

std::string GatewaySim::Url(const std::string& path, SimPort port) const {
  const std::string scheme = port == SimPort::Http ? "http://127.0.0.1:" : "https://localhost:";
  return scheme + std::to_string(Port(port)) + prefix_ + path;
}

void GatewaySim::Script(const std::string& path, const SimAnswer& answer, const std::string& method) {
  Script(path, std::vector<SimAnswer>{answer}, method);
}

void GatewaySim::Script(const std::string& path, const std::vector<SimAnswer>& answers, const std::string& method) {
  nlohmann::json j;
  // The prefix goes into the scripted path, so a script matches only this object's requests.
  j["path"] = prefix_ + path;
  if (!method.empty()) j["method"] = method;
  j["answers"] = nlohmann::json::array();
  for (const SimAnswer& a : answers) j["answers"].push_back(AnswerJson(a));
  Control("POST", "script", j.dump());
}

std::vector<SimRequest> GatewaySim::Requests() const {
  // The prefix filter returns only this object's records; json::parse throws when the answer is
  // not JSON.
  const nlohmann::json j = nlohmann::json::parse(Control("GET", "requests?prefix=" + prefix_, std::string()));
  std::vector<SimRequest> out;
  for (const auto& r : j.at("requests")) {
    SimRequest req;
    req.port = r.at("port").get<std::string>();
    req.method = r.at("method").get<std::string>();
    req.path = Latin1Bytes(r.at("path").get<std::string>());
    for (const auto& h : r.at("headers"))
      req.headers.emplace_back(Latin1Bytes(h.at(0).get<std::string>()), Latin1Bytes(h.at(1).get<std::string>()));
    req.body = Base64Decode(r.at("body_b64").get<std::string>());
    // answer is optional in the record and stays empty when the simulator sends none.
    req.answer = r.value("answer", std::string());
    out.push_back(std::move(req));
  }
  return out;
}

int GatewaySim::Handshakes(SimPort port) const {
  const nlohmann::json j = nlohmann::json::parse(Control("GET", "stats", std::string()));
  const char* name = port == SimPort::BadTls ? "badtls" : port == SimPort::Https ? "https" : "http";
  // A port missing from the stats counts as 0; at throws if "handshakes" itself is absent.
  return j.at("handshakes").value(name, 0);
}

void GatewaySim::Reset() { Control("POST", "reset?prefix=" + prefix_, std::string()); }

std::string GatewaySim::Control(const std::string& verb, const std::string& endpoint, const std::string& body) const {
  if (!Available()) throw std::runtime_error("gateway simulator ports not set (run the tests through scripts/test)");
  InetHandle inet(InternetOpenA("GatewaySim test control", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!inet.h) throw std::runtime_error("InternetOpenA failed");
  // Control always goes to the HTTP port, whichever port the tests use for sends.
  InetHandle conn(InternetConnectA(inet.h, "127.0.0.1", static_cast<INTERNET_PORT>(httpPort_), nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0));
  if (!conn.h) throw std::runtime_error("InternetConnectA failed");
  const std::string object = "/__sim/" + endpoint;
  InetHandle req(HttpOpenRequestA(conn.h, verb.c_str(), object.c_str(), "HTTP/1.1", nullptr, nullptr,
                                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES, 0));
  if (!req.h) throw std::runtime_error("HttpOpenRequestA failed");
  const char* headers = "Content-Type: application/json\r\n";
  // A header length of -1 tells WinInet the header string is zero-terminated.
  if (!HttpSendRequestA(req.h, headers, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                        static_cast<DWORD>(body.size())))
    throw std::runtime_error("simulator control request failed: " + std::to_string(GetLastError()));
  DWORD status = 0, size = sizeof status;
  // The result is not checked; if the query fails, status stays 0 and the check below throws.
  HttpQueryInfoA(req.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
  std::string answer;
  char buf[4096];
  DWORD got = 0;
  while (InternetReadFile(req.h, buf, sizeof buf, &got) && got > 0) answer.append(buf, got);
  // The body is read first so the error carries the simulator's own message.
  if (status != 200) throw std::runtime_error("simulator control " + endpoint + ": " + std::to_string(status) + " " + answer);
  return answer;
}

}  // namespace testing_support
