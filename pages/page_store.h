// The shell's own pages, carried inside the program: each asset of the page
// folder as one brotli stream with the script hashes that the pages' policy
// must admit. The tables are written by the build step (tools/pagegen) and
// live in read-only data; nothing is read from disk to show a page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tarvelo {

// One asset: its key ("/" and its path below the page folder) and its bytes
// as one brotli stream.
struct PageAsset {
  std::string_view key;
  std::span<const std::uint8_t> stream;
};

// The script hashes ('sha256-<base64>') that only the page under `key` admits.
struct PageScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// Immutable and cheap to copy: it only points at the tables, so any thread may
// read it without a lock.
struct PageStore {
  std::span<const PageAsset> assets;
  // Admitted on every page: one entry per script file of the page folder.
  std::span<const std::string_view> global_hashes;
  // One entry per page, also for a page without inline scripts.
  std::span<const PageScriptHashes> per_page_hashes;

  // The decompressed bytes under exactly `key` (case included). Decompressed
  // in full on every call, never cached; a stream that does not decompress
  // answers nothing, like a key that is not stored.
  std::optional<std::string> get(std::string_view key) const;
  // The global hashes first, then the page's own; the global ones alone for a
  // key that has no entry of its own.
  std::vector<platform::CspHash> page_hashes(std::string_view key) const;
};

// The background of the splash page (its html and body rule): the window
// shows it from its first frame, before the page has painted.
inline constexpr std::string_view kSplashBackground = "#17181c";

// The store built from pages/splash into this program. Defined in the
// generated source.
const PageStore& embedded_page_store();

// Hands the store to the platform as its source of own pages. The answer
// holds a copy of the record, so it may outlive `store` (not the tables).
platform::AssetSource asset_source(const PageStore& store);

// The whole content of one brotli stream, or nothing when the bytes are not
// exactly one complete stream (truncated, corrupt or followed by more bytes).
std::optional<std::string> decompress_stream(std::span<const std::uint8_t> stream);

}  // namespace tarvelo
