// One file that a child's standard output and standard error both go to.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "os/native_handle.h"

namespace os {

// An emptied file and a duplicate of its descriptor, so the child's two
// streams share one open file. Appending: a child let go for a newer one may
// still write, and would fill the emptied head with zeros from its old
// position. Both descriptors are closed when this goes; the child keeps its own.
struct ChildOutput {
  NativeHandle out = kNoHandle;
  NativeHandle err = kNoHandle;
  ChildOutput() = default;
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;
  ~ChildOutput();
};

struct ChildOutputError {
  // False when the file could not be opened, true when its duplicate failed.
  bool duplicating = false;
  // The system's text (not decoded).
  std::string system_text;
};

// Creates or empties `file` (0644 less the mask) and fills `output`.
std::expected<void, ChildOutputError> open_child_output(const std::filesystem::path& file,
                                                        ChildOutput& output);

}  // namespace os
