#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <mutex>

#include "os/random.h"
#include "platform/single_instance_test_support.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using ::tarvelo::testing::IsOk;
using ::tarvelo::testing::TempDir;
using testing::Inbox;

TEST(SingleInstance, WireFormRoundTripsAndRefusesDamage) {
  // Covers an empty argument and one with an embedded NUL; the explicit size 2 stops the literal
  // from ending at that NUL.
  InstanceMessage m{"/home/caja", {"Tarvelo", "", "con espacio", std::string("\0x", 2)}};
  std::string wire = encode_instance_message(m);
  auto back = decode_instance_message(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, m.cwd);
  EXPECT_EQ(back->args, m.args);
  // One byte short: the last string announces 2 bytes and 1 is left. The next cases are a trailing
  // byte, a count of 4294967295 against the limit of 65536, and no count at all.
  EXPECT_FALSE(decode_instance_message(wire.substr(0, wire.size() - 1)));
  EXPECT_FALSE(decode_instance_message(wire + "x"));
  EXPECT_FALSE(decode_instance_message(std::string("\xff\xff\xff\xff", 4)));
  EXPECT_FALSE(decode_instance_message(""));
}

TEST(SingleInstance, ALaterStartHandsOverItsArgumentsAndWorkingFolder) {
  TempDir dir;
  // Windows names the instance by its identifier and user alone, and the
  // tests of one run share the session: each run takes its own.
  const std::string id = "com.example.test." + std::to_string(os::random_u64() % 1000000);
  Inbox inbox;
  auto first = acquire_instance(dir.path, id, {"/a", {"x"}}, inbox.sink());
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*first));

  auto second = acquire_instance(dir.path, id, {"/caja/uno", {"Tarvelo", "--x", "ñ"}}, nullptr);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  {
    std::lock_guard lock(inbox.mutex);
    ASSERT_EQ(inbox.messages.size(), 1u);  // received before the acknowledgement
    EXPECT_EQ(inbox.messages[0].cwd, "/caja/uno");
    EXPECT_EQ(inbox.messages[0].args, (std::vector<std::string>{"Tarvelo", "--x", "ñ"}));
  }

  // Once the first is gone, the next start becomes the running instance.
  first->emplace<HandedOver>();
  auto third = acquire_instance(dir.path, id, {"/", {}}, nullptr);
  ASSERT_THAT(third, IsOk());
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(*third));
}

}  // namespace
}  // namespace platform
