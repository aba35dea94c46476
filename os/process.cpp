#include <algorithm>

#include "os/process.h"
#include "os/process_internal.h"

namespace os {

namespace internal {

namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

bool holds_nul(const LaunchOptions& o) {
  if (has_nul(o.program) || (o.raw_command_line && has_nul(*o.raw_command_line)) ||
      (o.working_dir && o.working_dir->native().find(std::filesystem::path::value_type{}) !=
                            std::filesystem::path::string_type::npos))
    return true;
  for (const auto& a : o.args)
    if (has_nul(a))
      return true;
  for (const auto& [name, value] : o.env_additions)
    if (has_nul(name) || has_nul(value))
      return true;
  return false;
}

}  // namespace internal

std::expected<std::optional<ExitStatus>, std::string> Process::wait_for(
    std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = try_wait();
    if (!r || *r)
      return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::optional<ExitStatus>();
    pump(static_cast<int>(std::min<long long>(left.count(), 10)));
  }
}

std::expected<void, std::string> launch_detached(const LaunchOptions& options) {
  auto process = launch(options);
  if (!process)
    return std::unexpected(process.error());
  detach(std::move(*process));
  return {};
}

std::expected<Output, std::string> run_captured(LaunchOptions options,
                                                std::optional<std::chrono::milliseconds> limit) {
  options.stdout_to = Stream::capture();
  options.stderr_to = Stream::capture();
  auto p = launch(options);
  if (!p)
    return std::unexpected(p.error());
  Output out;
  if (limit) {
    auto r = p->wait_for(*limit);
    if (!r)
      return std::unexpected(r.error());
    if (!*r) {
      out.timed_out = true;
      if (auto k = p->kill(); !k)
        return std::unexpected(k.error());
    }
  }
  auto st = p->wait();
  if (!st)
    return std::unexpected(st.error());
  out.status = *st;
  out.out = p->captured_stdout();
  out.err = p->captured_stderr();
  return out;
}

}  // namespace os
