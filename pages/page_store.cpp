/*
 * Answers page requests from the tables that a PageStore points at. A key is compared exactly, the
 * matching stream is decompressed into a new string, and the hashes are gathered from the global
 * and the per-page table. asset_source wraps these two lookups as callbacks for the platform.
 */
#include "pages/page_store.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace tarvelo {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// First output buffer; the pages are a few KiB, so most decode in one round.
constexpr std::size_t kFirstChunk = 16 * 1024;

}  // namespace

std::optional<std::string> decompress_stream(std::span<const std::uint8_t> stream) {
  // The deleter frees the decoder on every way out, also when growing the string throws.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder)
    return std::nullopt;

  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    // Doubles the buffer from the second round on: 16 KiB at first, then 16, 32 and 64 KiB more,
    // so large streams need few rounds.
    const std::size_t room = std::max(kFirstChunk, used);
    out.resize(used + room);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t avail_out = room;
    result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                           &next_out, nullptr);
    // avail_out is what the decoder left unused, so the string ends at the last byte written and
    // `used` is right in the next round.
    out.resize(used + room - avail_out);
  }
  // NEEDS_MORE_INPUT here means the stream was cut short.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return std::nullopt;
  return out;
}

std::optional<std::string> PageStore::get(std::string_view key) const {
  for (const PageAsset& asset : assets) {
    if (asset.key == key)
      return decompress_stream(asset.stream);
  }
  return std::nullopt;
}

std::vector<platform::CspHash> PageStore::page_hashes(std::string_view key) const {
  std::vector<platform::CspHash> out;
  const auto add = [&out](std::span<const std::string_view> hashes) {
    for (std::string_view source : hashes) {
      out.push_back({platform::CspHash::Kind::Script, std::string(source)});
    }
  };
  add(global_hashes);
  for (const PageScriptHashes& page : per_page_hashes) {
    if (page.key == key) {
      add(page.hashes);
      break;
    }
  }
  return out;
}

platform::AssetSource asset_source(const PageStore& store) {
  return platform::AssetSource{
      .get = [store](std::string_view key) { return store.get(key); },
      .page_hashes = [store](std::string_view key) { return store.page_hashes(key); },
  };
}

}  // namespace tarvelo
