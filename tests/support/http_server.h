// A small HTTP server on 127.0.0.1 for tests: serves fixed pages and keeps
// what pages POST back (their reports), in a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tcp_listener.h"

namespace tarvelo::e2e {

struct HttpPage {
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // Extra response headers, e.g. a Content-Security-Policy.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpReport {
  std::string path;  // with its query
  std::string body;
};

// A request read whole: until its head and the body its Content-Length
// announces are in, the peer closes, 1 MiB is passed or the client stays
// silent for 5 s.
std::string read_http_request(testing::TcpConnection& client);

class LoopbackServer {
 public:
  // Listens on 127.0.0.1:`port`; 0 picks a free port.
  explicit LoopbackServer(std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool listening() const { return listener_.listening(); }
  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // GET of `path` (without query) answers `page`; any other GET answers 404.
  void serve(const std::string& path, HttpPage page);
  // Every POST is kept and answered with 204.
  std::vector<HttpReport> reports() const;
  // Waits up to `limit` for the report number `index` (0-based).
  std::optional<HttpReport> wait_for_report(std::size_t index, std::chrono::milliseconds limit);

 private:
  void accept_loop();
  void handle(testing::TcpConnection& client);

  testing::TcpListener listener_;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::map<std::string, HttpPage> pages_;
  std::vector<HttpReport> reports_;
  std::thread thread_;
};

}  // namespace tarvelo::e2e
