// One running instance per user and application identifier.
//
// POSIX: the first start holds an flock on "<identifier>.lock", which the
// kernel releases when the holder dies, and listens on the Unix socket
// "<identifier>.sock" beside it. A later start finds the lock taken, sends its
// working folder and arguments over the socket and waits for an
// acknowledgement. Both live in $XDG_RUNTIME_DIR, else in a private folder
// "<identifier>-<uid>" of the temporary folder; a folder that is a link, not
// ours or writable by others is refused, so nothing another user placed there
// can redirect the lock or the socket.
//
// Windows: the same message over a named pipe, with a named mutex in the
// place of the lock; both are named for the identifier and the user's SID,
// owned by the user and open to the user alone. A mutex or pipe of that name
// that another user made first is refused, never joined, and the running
// instance refuses a client of another user. The folder plays no part.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct InstanceMessage {
  std::string cwd;
  std::vector<std::string> args;
};

// Where the lock and socket of `identifier` live; the folder is created or
// checked here. Windows gives `temp_dir` back unchecked.
Result<std::filesystem::path> instance_folder(std::string_view identifier,
                                              const std::optional<std::string>& runtime_dir,
                                              const std::filesystem::path& temp_dir);

// Held by the running instance: the lock and the listening socket (the mutex
// and the pipe) with its thread. Destroying it stops listening and releases
// the lock.
struct InstanceGuard;

struct PrimaryInstance {
  std::shared_ptr<InstanceGuard> guard;
};
// The running instance acknowledged our message: this start must end.
struct HandedOver {};
// Another instance holds the lock but did not take the message in time.
struct NoAnswer {
  std::string reason;
};

// `on_message` runs on the listener thread for each later start's message,
// before that start is acknowledged. `patience` bounds how long a later start
// tries to reach a running instance that holds the lock.
Result<std::variant<PrimaryInstance, HandedOver, NoAnswer>> acquire_instance(
    const std::filesystem::path& folder,
    std::string_view identifier,
    const InstanceMessage& mine,
    std::function<void(InstanceMessage)> on_message,
    std::chrono::milliseconds patience = std::chrono::seconds(5));

// The wire form: a count of strings, then each string, every number a 32-bit
// big-endian length; the working folder is the first string.
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

// This process's arguments as the system gave them (argv[0] included) and its
// working folder.
InstanceMessage current_instance_message();

}  // namespace platform
