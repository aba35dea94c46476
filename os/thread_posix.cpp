/*
 * Sets and reads the calling thread's name in the system, cut to kThreadNameMax bytes.
 */
#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstring>

#include "os/thread.h"

namespace os {

void set_thread_name(std::string_view name) noexcept {
  // Zeroed with one byte to spare, so the longest name still ends in a null.
  char text[kThreadNameMax + 1] = {};
  std::memcpy(text, name.data(), std::min(name.size(), kThreadNameMax));
  pthread_setname_np(pthread_self(), text);
}

void thread_name(char (&out)[kThreadNameMax + 1]) noexcept {
  std::memset(out, 0, sizeof out);
  prctl(PR_GET_NAME, out, 0, 0, 0);
  out[kThreadNameMax] = '\0';
}

}  // namespace os
