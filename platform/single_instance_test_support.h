// What the single-instance tests of both systems share: the running
// instance's inbox and matchers for what a start became.
#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/single_instance.h"
#include "tests/support/expected_matchers.h"

namespace platform::testing {

struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<InstanceMessage> messages;
  std::function<void(InstanceMessage)> sink() {
    return [this](InstanceMessage m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      arrived.notify_all();
    };
  }
};

// acquire_instance answered, and the start became `Outcome`.
template <class Outcome>
auto Became() {
  return ::tarvelo::testing::IsOkAnd(::testing::VariantWith<Outcome>(::testing::_));
}

}  // namespace platform::testing
