/*
 * Keeps a thread's name in a fiber-local slot that both functions share, so a thread reads back
 * what it set itself. Setting a name also passes it to the system, where SetThreadDescription
 * exists.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "os/thread.h"

namespace os {
namespace {

// Each thread's name, kept where thread_name finds it without allocating;
// freed with its thread.
DWORD name_slot() {
  static const DWORD slot = ::FlsAlloc([](void* name) { delete[] static_cast<char*>(name); });
  return slot;
}

}  // namespace

void set_thread_name(std::string_view name) noexcept {
  const DWORD slot = name_slot();
  if (slot == FLS_OUT_OF_INDEXES)
    return;
  auto* text = static_cast<char*>(::FlsGetValue(slot));
  // The first name a thread sets allocates its buffer, and later names reuse it. When the slot
  // does not take the pointer, its callback would never free it, so it is deleted here.
  if (!text) {
    text = new (std::nothrow) char[kThreadNameMax + 1];
    if (!text || !::FlsSetValue(slot, text)) {
      delete[] text;
      return;
    }
  }
  std::memset(text, 0, kThreadNameMax + 1);
  std::memcpy(text, name.data(), std::min(name.size(), kThreadNameMax));
  // For debuggers and crash dumps, where the system has it (Windows 10 1607 on).
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  // UTF-8 never needs more UTF-16 units than it has bytes, so this size is enough.
  wchar_t wide_name[kThreadNameMax + 1] = {};
  if (describe && ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide_name, kThreadNameMax + 1) > 0)
    describe(::GetCurrentThread(), wide_name);
}

void thread_name(char (&out)[kThreadNameMax + 1]) noexcept {
  std::memset(out, 0, sizeof out);
  const DWORD slot = name_slot();
  if (slot == FLS_OUT_OF_INDEXES)
    return;
  if (const auto* text = static_cast<const char*>(::FlsGetValue(slot)))
    std::memcpy(out, text, kThreadNameMax);
}

}  // namespace os
