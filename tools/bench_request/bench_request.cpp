// Prints the time of one provider request through TRAClient.Execute and the embedded dispatcher, set
// against a bare WinInet GET of the same URL from the same local server in the same run. Each exchange
// opens its own WinInet handles in both paths, so the bare GET is the floor for this design; the ratio
// says what the message, the dispatcher and the REST client add on top.
//
// Run: bench_request [rounds] [requests per round] [body bytes] [url]
// Without a url a small HTTP server on a loopback port of this process answers every request with the
// same JSON body (keep-alive, one thread per connection). With a url (e.g. the gateway simulator), both
// paths fetch that url instead.
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchStats.h"
#include "request/UHTTPIPCServer.h"
#include "request/URemoteClient.h"
#include "util/UAnsi.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the local server -------------------------------------------------------------------------------

class LocalServer {
 public:
  explicit LocalServer(size_t bodyBytes) {
    body_ = "{\"status\":\"ok\",\"text\":\"";
    while (body_.size() + 2 < bodyBytes) body_ += static_cast<char>('a' + body_.size() % 26);
    body_ += "\"}";
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_, 64);
    int len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~LocalServer() {
    stopping_ = true;
    closesocket(listen_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    WSACleanup();
  }
  int Port() const { return port_; }

 private:
  void AcceptLoop() {
    for (;;) {
      SOCKET s = accept(listen_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      workers_.emplace_back([this, s] { Serve(s); });
    }
  }
  void Serve(SOCKET s) {
    std::string in;
    char buf[8192];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const int got = recv(s, buf, sizeof buf, 0);
        if (got <= 0) {
          closesocket(s);
          return;
        }
        in.append(buf, static_cast<size_t>(got));
      }
      size_t need = end + 4;
      const size_t cl = in.find("Content-Length:");
      if (cl != std::string::npos && cl < end) need += std::strtoul(in.c_str() + cl + 15, nullptr, 10);
      while (in.size() < need) {
        const int got = recv(s, buf, sizeof buf, 0);
        if (got <= 0) {
          closesocket(s);
          return;
        }
        in.append(buf, static_cast<size_t>(got));
      }
      in.erase(0, need);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\n\r\n" + body_;
      if (send(s, reply.data(), static_cast<int>(reply.size()), 0) <= 0) {
        closesocket(s);
        return;
      }
    }
  }

  std::string body_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// ---- the two paths ------------------------------------------------------------------------------------

struct Handle {
  HINTERNET h;
  explicit Handle(HINTERNET x) : h(x) {}
  ~Handle() {
    if (h) InternetCloseHandle(h);
  }
};

// The floor: the same WinInet calls and flags the connection makes, and nothing else.
size_t BareGet(const std::string& url) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwSchemeLength = 1;
  if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return 0;
  const std::string host(parts.lpszHostName, parts.dwHostNameLength);
  const std::string object = url.substr(static_cast<size_t>(parts.lpszUrlPath - url.c_str()));
  Handle inet(InternetOpenA("Korvane Client", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0));
  Handle conn(InternetConnectA(inet.h, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_RAW_DATA | INTERNET_FLAG_NO_COOKIES;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  Handle req(HttpOpenRequestA(conn.h, "GET", object.c_str(), "HTTP/1.1", nullptr, nullptr, flags, 0));
  const char* h1 = "Accept: application/json";
  const char* h2 = "Content-Type: application/json";
  HttpAddRequestHeadersA(req.h, h1, static_cast<DWORD>(strlen(h1)), HTTP_ADDREQ_FLAG_ADD);
  HttpAddRequestHeadersA(req.h, h2, static_cast<DWORD>(strlen(h2)), HTTP_ADDREQ_FLAG_ADD);
  DWORD sec = 0;
  InternetSetOptionA(req.h, INTERNET_OPTION_SECURITY_FLAGS, &sec, sizeof sec);
  if (!HttpSendRequestA(req.h, nullptr, 0, nullptr, 0)) return 0;
  DWORD status = 0, size = sizeof status;
  HttpQueryInfoA(req.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
  char buf[4096];
  DWORD got = 0;
  size_t total = 0;
  while (InternetReadFile(req.h, buf, sizeof buf, &got) && got > 0) total += got;
  return status == 200 ? total : 0;
}

// One provider attempt, as the providers make it.
size_t ClientGet(const std::string& url) {
  TRAClient client(TIPCDataModule::ExecuteLocalRequest);
  IMessageDataPtr req = client.Request();
  req->GetData().WriteString(u"url", AnsiToWide(url));
  req->GetData().WriteCardinal(u"specialflags", INTERNET_FLAG_NO_COOKIES);
  IMessageDataPtr response;
  client.Execute("get", "", response);
  return client.LastResult().ResultCode == 200 ? client.LastResult().Data.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 40;
  const size_t bodyBytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
  std::string url = argc > 4 ? argv[4] : "";

  std::unique_ptr<LocalServer> server;
  if (url.empty()) {
    server = std::make_unique<LocalServer>(bodyBytes);
    url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/sms/send?to=4917&text=Hallo";
  }
  std::printf("url: %s\nrounds: %d x %d requests per path, interleaved\n", url.c_str(), rounds, perRound);

  const size_t bareBytes = BareGet(url), clientBytes = ClientGet(url);
  if (bareBytes == 0 || clientBytes == 0) {
    std::printf("request failed (bare %zu bytes, client %zu bytes)\n", bareBytes, clientBytes);
    return 1;
  }
  std::printf("body: %zu bytes\n", bareBytes);
  for (int i = 0; i < 20; ++i) {  // warm-up of both paths
    BareGet(url);
    ClientGet(url);
  }

  // Requests alternate between the paths one by one (the first of each pair alternating too), so both
  // see the same machine load; the ratio of each adjacent pair is one sample.
  std::vector<double> bareUs, clientUs, ratios;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> roundBare, roundClient;
    for (int i = 0; i < perRound; ++i) {
      double t[2] = {0, 0};
      for (int k = 0; k < 2; ++k) {
        const bool bare = (i + k) % 2 == 0;
        const auto start = Clock::now();
        bare ? BareGet(url) : ClientGet(url);
        t[bare ? 0 : 1] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      }
      roundBare.push_back(t[0]);
      roundClient.push_back(t[1]);
      ratios.push_back(t[1] / t[0]);
    }
    std::printf("round %2d: median bare WinInet GET %8.1f us   TRAClient.Execute %8.1f us\n", r + 1,
                Median(roundBare), Median(roundClient));
    bareUs.insert(bareUs.end(), roundBare.begin(), roundBare.end());
    clientUs.insert(clientUs.end(), roundClient.begin(), roundClient.end());
  }
  auto pct = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
  };
  std::printf("per request (%zu each)      p10       p50       p90  (us)\n", bareUs.size());
  std::printf("bare WinInet GET      %9.1f %9.1f %9.1f\n", pct(bareUs, 0.1), pct(bareUs, 0.5), pct(bareUs, 0.9));
  std::printf("TRAClient.Execute     %9.1f %9.1f %9.1f\n", pct(clientUs, 0.1), pct(clientUs, 0.5),
              pct(clientUs, 0.9));
  std::printf("ratio of medians: %.3f\n", Median(clientUs) / Median(bareUs));
  std::printf("median ratio TRAClient.Execute / bare WinInet GET (adjacent pairs): %.3f (goal: at most 1.10)\n",
              Median(ratios));
  std::printf("BENCH|request client, median per request|%.1f|%.1f|us|ratio<=1.10\n", Median(clientUs), Median(bareUs));
  return 0;
}
