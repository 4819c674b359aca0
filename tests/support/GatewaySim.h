// Test access to the gateway simulator (tools/gateway_sim) that scripts/test starts: script what a path
// answers, and read back exactly what arrived. Talks to the simulator's /__sim/ endpoints over WinInet.
//
// Each GatewaySim object works under its own path prefix ("/~<pid>_<n>"), so test executables that run
// in parallel never see each other's scripts or records; Url() puts the prefix in front of a path.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct SimAnswer {
  int status = 200;
  std::string body;          // exact bytes
  std::string contentType;   // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;
  DWORD delayMs = 0;         // the simulator waits this long before answering
  bool close = false;        // close the connection without any answer
  // A canned behaviour instead of the fields above: "hang" (take the request, never answer), "html" (200
  // with a portal's HTML page), "empty" (200, no body), "nested" (200, XML `depth` levels deep), "cut"
  // (the first half of `body`, then the connection drops), "trickle" (the whole answer one byte every
  // `intervalMs`, dropped after `limitMs`), "flaky" (per request, repeatable from `seed`: `dropPercent`
  // read and dropped without an answer, `unavailablePercent` 503, the rest the gateway's own answer; each
  // after `delayMs`).
  std::string mode;
  int depth = 0;
  int intervalMs = 0;
  int limitMs = 0;
  int dropPercent = 0;
  int unavailablePercent = 0;
  int seed = 0;
};

inline SimAnswer ModeAnswer(std::string mode, int depth = 0) {
  SimAnswer a;
  a.mode = std::move(mode);
  a.depth = depth;
  return a;
}

// An answer with a status, exact body bytes and a content type.
inline SimAnswer MakeAnswer(int status, std::string body, std::string contentType) {
  SimAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

struct SimRequest {
  std::string port;    // "http", "https" or "badtls"
  std::string method;
  std::string path;    // with the query string, as received
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;    // exact bytes
  std::string answer;  // what a "flaky" script gave it: "drop", "503" or "gateway"; empty otherwise

  // The value of the first header of that name (case-insensitive); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // All values of that name, in order.
  std::vector<std::string> Headers(const std::string& name) const;
};

enum class SimPort { Http, Https, BadTls };

class GatewaySim {
 public:
  // Reads SMS_GATEWAY_HTTP_PORT, SMS_GATEWAY_HTTPS_PORT, SMS_GATEWAY_BADTLS_PORT; clears its prefix.
  GatewaySim();
  ~GatewaySim();
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  bool Available() const { return httpPort_ != 0 && httpsPort_ != 0 && badTlsPort_ != 0; }
  const std::string& Prefix() const { return prefix_; }
  int Port(SimPort port) const;

  // "http://127.0.0.1:<port>/~<prefix>/path"; HTTPS goes to "localhost", the certificate's name.
  std::string Url(const std::string& path, SimPort port = SimPort::Http) const;

  // What path (under the prefix, without query) answers; several answers are used in order and the last
  // one stays. method empty: any method.
  void Script(const std::string& path, const SimAnswer& answer, const std::string& method = std::string());
  void Script(const std::string& path, const std::vector<SimAnswer>& answers,
              const std::string& method = std::string());

  // The requests received under the prefix, in arrival order.
  std::vector<SimRequest> Requests() const;
  // TLS handshakes begun so far on a port, by every client of the simulator (not only this prefix).
  int Handshakes(SimPort port) const;
  // Forgets scripts and records under the prefix.
  void Reset();

 private:
  std::string Control(const std::string& verb, const std::string& endpoint, const std::string& body) const;

  int httpPort_ = 0;
  int httpsPort_ = 0;
  int badTlsPort_ = 0;
  std::string prefix_;
};

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);

}  // namespace testing_support
