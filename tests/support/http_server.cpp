/*
 * Answers one request per connection on a single thread that accepts, reads, replies and then
 * takes the next client. Tests change pages_ and read reports_ from their own threads, so mutex_
 * guards both, along with stopping_. A POST is stored and wakes wait_for_report; other methods
 * look up a page by path.
 */
#include "tests/support/http_server.h"

#include "os/text.h"

namespace tarvelo::e2e {

namespace {

// Checked between receives, so the last piece may carry the data past it.
constexpr std::size_t kMaxRequest = 1 << 20;
// Also bounds how long an idle accept_loop takes to notice stopping_, since nothing wakes it
// earlier.
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kClientSilence = std::chrono::seconds(5);

std::string response(int status, const std::string& reason, const HttpPage& page) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: " + page.content_type + "\r\n";
  for (const auto& [name, value] : page.headers)
    out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\n";
  out += "Connection: close\r\n\r\n";
  return out + page.body;
}

}  // namespace

std::string read_http_request(testing::TcpConnection& client) {
  std::string data;
  std::size_t need = std::string::npos;
  while (data.size() < kMaxRequest) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos && need == std::string::npos) {
      const std::string head = os::ascii_lower(data.substr(0, head_end));
      const auto at = head.find("content-length:");
      // 15 is the length of "content-length:". When it is the last header no '\r' follows in
      // `head`, and the npos count takes the rest.
      const std::size_t length =
          at == std::string::npos ? 0 : std::stoul(head.substr(at + 15, head.find('\r', at)));
      // Worked out once, when the head is complete. For "POST /r HTTP/1.1", "Content-Length: 5"
      // and the body "hello", head_end is 35, so need is 35 + 4 + 5 = 44 bytes.
      need = head_end + 4 + length;
    }
    if (need != std::string::npos && data.size() >= need)
      break;
    const std::string more = client.receive(kClientSilence);
    if (more.empty())
      break;
    data += more;
  }
  return data;
}

LoopbackServer::LoopbackServer(std::uint16_t port) : listener_("127.0.0.1", port) {
  // Started in the constructor's body, when all members the thread uses exist. Without a listening
  // port there is no thread, and the destructor has nothing to join.
  if (listener_.listening())
    thread_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable())
    thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void LoopbackServer::serve(const std::string& path, HttpPage page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

std::vector<HttpReport> LoopbackServer::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::optional<HttpReport> LoopbackServer::wait_for_report(std::size_t index,
                                                          std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate looks at the stored reports, so one that came before the call is returned
  // without waiting.
  if (!reported_.wait_for(lock, limit, [&] { return reports_.size() > index; })) {
    return std::nullopt;
  }
  return reports_[index];
}

void LoopbackServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
    }
    // The lock is not held here, so a slow client delays other clients but not serve or reports.
    if (auto client = listener_.accept_for(kPoll))
      handle(*client);
  }
}

void LoopbackServer::handle(testing::TcpConnection& client) {
  const std::string request = read_http_request(client);
  const auto line_end = request.find("\r\n");
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  // Both spaces must lie in the first line: in "GET /\r\nHost: x" the second one is in a header,
  // so the answer is 400. With no space at all, first_space + 1 wraps to 0 and the second search
  // fails too.
  if (line_end == std::string::npos || second_space == std::string::npos ||
      second_space > line_end) {
    client.send(response(400, "Bad Request", {}));
    return;
  }
  const std::string method = request.substr(0, first_space);
  const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
  const auto body_at = request.find("\r\n\r\n");
  if (method == "POST") {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({target, request.substr(body_at + 4)});
    }
    reported_.notify_all();
    client.send(
        "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
        "Connection: close\r\n\r\n");
    return;
  }
  // Without '?' or '#' the npos count keeps the whole target; "/a?x=1" becomes "/a".
  const std::string path = target.substr(0, target.find_first_of("?#"));
  // A copy, so the page can be sent after the lock is released while a test replaces it.
  std::optional<HttpPage> page;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(path); it != pages_.end())
      page = it->second;
  }
  client.send(page ? response(200, "OK", *page) : response(404, "Not Found", {}));
}

}  // namespace tarvelo::e2e
