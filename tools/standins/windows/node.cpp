// Stand-in for the bundled node.exe running the backend (node.exe <script>):
// it plays the stand-in backend tools/standins/app/backend/dist/main.js
// without a Node.js runtime, on 127.0.0.1:%PORT% (3000).
//
// Records, in %TARVELO_STANDIN_LOG% (when set):
//   backend.jsonl  one line per start: {start, pid, argv, cwd, env}
//                  (argv: the script and what follows it, as Node's argv[1..])
//   loads.jsonl    one line per GET /__loaded?href=...: {start, href}
// Steered by backend.json in that folder (read at every start; all optional):
//   {"delay_ms": 0,        wait this long before listening
//    "exit75_starts": 0,   the first N starts end with 75 before they listen
//    "exit_code": null,    end at once with this code instead of listening
//    "chatter_ms": 0}      write a line to standard output this often
// or by the variable TARVELO_STANDIN_BACKEND_DELAY_MS (the file wins).
// While it runs: GET /__exit75 answers, then ends the process with code 75;
// GET /__exit?code=N likewise with N.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include "standin.h"

namespace {

namespace fs = std::filesystem;

// How many starts came before this one, kept in a counter file.
int count_start(const fs::path& dir) {
  if (dir.empty())
    return 1;
  int n = std::atoi(standin::read(dir / "backend.starts").value_or("0").c_str()) + 1;
  standin::write(dir / "backend.starts", std::to_string(n));
  return n;
}

// parseInt(text, 10) || fallback
int int_or(const std::string& text, int fallback) {
  int n = std::atoi(text.c_str());
  return n ? n : fallback;
}

std::string query_value(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos)
      end = query.size();
    std::string pair = query.substr(at, end - at);
    std::string k = pair.substr(0, pair.find('='));
    if (k == key && pair.size() > k.size()) {
      std::string out;
      const std::string v = pair.substr(k.size() + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return {};
}

void answer(SOCKET s, const std::string& status, const std::string& type, const std::string& body) {
  std::string r = "HTTP/1.1 " + status + "\r\n";
  if (!type.empty())
    r += "Content-Type: " + type + "\r\n";
  r += "Cache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\nConnection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < r.size();) {
    int n = send(s, r.data() + sent, static_cast<int>(r.size() - sent), 0);
    if (n <= 0)
      break;
    sent += n;
  }
  shutdown(s, SD_SEND);
  closesocket(s);
}

std::string page(int start) {
  const std::string n = std::to_string(start);
  return "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Tarvelo Punto de venta</title>\n</head>\n<body>\n"
         "<header><h1 id=\"titulo\">Tarvelo Punto de venta</h1></header>\n"
         "<main>\n  <p id=\"inicio\" data-start=\"" +
         n + "\">Inicio del backend número " + n +
         "</p>\n  <p>Venta actual</p>\n  <p class=\"total\">$ 0,00</p>\n</main>\n"
         "<script>\n  fetch('/__loaded?href=' + encodeURIComponent(location.href))"
         ".catch(() => {});\n</script>\n</body>\n</html>\n";
}

// One request: reads its head (bounded), answers, closes.
void serve(SOCKET s, const fs::path& dir, int start) {
  DWORD limit = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    head.append(buf, n);
  }
  // "GET /path?query HTTP/1.1"
  const size_t a = head.find(' ');
  const size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
  if (b == std::string::npos) {
    closesocket(s);
    return;
  }
  const std::string target = head.substr(a + 1, b - a - 1);
  const std::string path = target.substr(0, target.find('?'));
  const std::string query =
      target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
  if (path == "/") {
    answer(s, "200 OK", "text/html; charset=utf-8", page(start));
  } else if (path == "/__loaded") {
    standin::append_json(dir, "loads.jsonl",
                         {{"start", start}, {"href", query_value(query, "href")}});
    answer(s, "204 No Content", "", "");
  } else if (path == "/__exit75" || path == "/__exit") {
    const int code = path == "/__exit75" ? 75 : int_or(query_value(query, "code"), 0);
    standin::out("backend: termina con " + std::to_string(code) + "\n");
    answer(s, "200 OK", "text/plain", "adios\n");
    ExitProcess(code);
  } else {
    answer(s, "404 Not Found", "", "");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path dir = standin::record_dir();
  const auto config = standin::config(dir.empty() ? fs::path() : dir / "backend.json");
  const int start = count_start(dir);
  nlohmann::json env = nlohmann::json::object();
  for (const auto& [name, value] : standin::environment())
    env[name] = value;
  standin::append_json(dir, "backend.jsonl",
                       {{"start", start},
                        {"pid", GetCurrentProcessId()},
                        {"argv", standin::args(argc, argv)},
                        {"cwd", standin::cwd()},
                        {"env", env}});
  const std::string n = std::to_string(start);
  standin::out("backend: inicio " + n + " (pid " + std::to_string(GetCurrentProcessId()) + ")\n");
  standin::err("backend: registro de errores del inicio " + n + "\n");

  if (config.contains("exit_code") && config["exit_code"].is_number())
    return config["exit_code"].get<int>();
  if (start <= config.value("exit75_starts", 0)) {
    standin::err("backend: pide reinicio antes de escuchar\n");
    return 75;
  }

  if (const int every = config.value("chatter_ms", 0); every > 0) {
    std::thread([every, n] {
      for (int i = 1;; ++i) {
        Sleep(every);
        standin::out("backend: sigo vivo " + n + "." + std::to_string(i) + "\n");
      }
    }).detach();
  }
  const int delay =
      config.contains("delay_ms") && config["delay_ms"].is_number()
          ? config["delay_ms"].get<int>()
          : int_or(standin::utf8(standin::env(L"TARVELO_STANDIN_BACKEND_DELAY_MS").value_or(L"")),
                   0);
  Sleep(delay);

  const int port = int_or(standin::utf8(standin::env(L"PORT").value_or(L"")), 3000);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    standin::err("Error: listen EADDRINUSE: address already in use 127.0.0.1:" +
                 std::to_string(port) + "\n");
    return 1;
  }
  standin::out("backend: escuchando en 127.0.0.1:" + std::to_string(port) + "\n");
  for (;;) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET)
      serve(s, dir, start);
  }
}
