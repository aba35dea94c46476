#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/text.h"

namespace tarvelo::e2e {

namespace {

constexpr std::size_t kMaxRequest = 1 << 20;
constexpr int kPollMillis = 100;
constexpr int kClientMillis = 5000;

// Reads until the head and the announced body are in, the peer closes, the
// size limit is passed or the client stays silent too long.
std::string read_request(int client) {
  std::string data;
  char buffer[4096];
  std::size_t need = std::string::npos;
  while (data.size() < kMaxRequest) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos && need == std::string::npos) {
      const std::string head = os::ascii_lower(data.substr(0, head_end));
      const auto at = head.find("content-length:");
      const std::size_t length =
          at == std::string::npos ? 0 : std::stoul(head.substr(at + 15, head.find('\r', at)));
      need = head_end + 4 + length;
    }
    if (need != std::string::npos && data.size() >= need)
      break;
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, kClientMillis) <= 0)
      break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void send_all(int client, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<std::size_t>(n);
  }
}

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

LoopbackServer::LoopbackServer(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable())
    thread_.join();
  if (listen_fd_ >= 0)
    ::close(listen_fd_);
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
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
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMillis) <= 0)
      continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    handle(client);
    ::close(client);
  }
}

void LoopbackServer::handle(int client) {
  const std::string request = read_request(client);
  const auto line_end = request.find("\r\n");
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  if (line_end == std::string::npos || second_space == std::string::npos ||
      second_space > line_end) {
    send_all(client, response(400, "Bad Request", {}));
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
    send_all(client,
             "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
             "Connection: close\r\n\r\n");
    return;
  }
  const std::string path = target.substr(0, target.find_first_of("?#"));
  std::optional<HttpPage> page;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(path); it != pages_.end())
      page = it->second;
  }
  send_all(client, page ? response(200, "OK", *page) : response(404, "Not Found", {}));
}

}  // namespace tarvelo::e2e
