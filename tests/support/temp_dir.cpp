/*
 * Makes, shares and removes the folders of tests. A TempDir asks the registry for its folder: the
 * next one handed over by a parent process if there is one, a fresh one otherwise. The registry
 * records what the running test has made, in order, so that a child started again can match its
 * folders by position. On destruction a folder is removed unless it was taken over, as the parent
 * still owns that one.
 */
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/random.h"
#include "os/system.h"
#include "os/text.h"
#include "tests/support/temp_dir_internal.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

namespace {

fs::path make_fresh(std::string_view prefix) {
  std::error_code ec;
  // A name that exists already is drawn again; a few draws are plenty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Sixteen hex digits for 64 bits and the terminating zero; the padding keeps names equally
    // long, so 42 gives "000000000000002a".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(os::random_u64()));
    fs::path dir = os::temp_dir() / os::path_from_utf8(std::string(prefix) + "-" + hex);
    // True only when this call made the folder. One that exists already gives false, so two tests
    // never share a folder by chance.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir;
    }
  }
  ADD_FAILURE() << "no temporary folder under " << os::path_text(os::temp_dir()) << ": "
                << ec.message();
  return {};
}

// The mutex guards all the other fields; each function that touches them locks it first.
struct Registry {
  std::mutex mutex;
  const ::testing::TestInfo* test = nullptr;
  std::vector<fs::path> made;     // in the running test
  std::vector<fs::path> parents;  // a child's parent's, to take over
  std::set<fs::path> taken;
};

Registry& registry() {
  static Registry r;
  return r;
}

fs::path make_or_take(std::string_view prefix) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The first TempDir of another test empties the list, so positions count from 0 again in each
  // test.
  if (test != r.test) {
    r.test = test;
    r.made.clear();
  }
  fs::path dir;
  // The number of folders made so far is the index. With parents A and B, the first TempDir gets
  // A, the second B and the third a fresh folder. If A is gone, a fresh one fills position 0 and
  // the second still gets B.
  if (const std::size_t i = r.made.size(); i < r.parents.size() && fs::is_directory(r.parents[i])) {
    dir = r.parents[i];
    r.taken.insert(dir);
  } else {
    dir = make_fresh(prefix);
  }
  r.made.push_back(dir);
  return dir;
}

bool taken_over(const fs::path& dir) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.taken.contains(dir);
}

}  // namespace

namespace internal {

std::vector<fs::path> temp_dirs_of_this_test() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The list still belongs to an earlier test when the running one has made no TempDir yet.
  if (r.test != ::testing::UnitTest::GetInstance()->current_test_info())
    return {};
  return r.made;
}

// Call it before the child's test makes its first TempDir: folders made earlier stay fresh and
// already use up positions.
void take_over_temp_dirs(std::vector<fs::path> parents) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.parents = std::move(parents);
}

}  // namespace internal

namespace {

// One pass, children first; false when something stayed.
bool remove_once(const fs::path& path) {
  std::error_code ec;
  // Does not follow links: a symbolic link is removed itself, and what it points to stays
  // untouched.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status))
    return true;
  bool all = true;
  if (fs::is_directory(status)) {
    // The names are gathered first, so nothing is deleted while the iterator is still reading the
    // folder.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    all = !ec;
    // The call stands before `&& all`, because the other order would skip the remaining children
    // after the first failure.
    for (const fs::path& child : children)
      all = remove_once(child) && all;
  }
  fs::remove(path, ec);
  return all && !ec;
}

}  // namespace

void remove_tree(const fs::path& path) {
  // A child that has just ended may hold its files a moment longer on Windows.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (remove_once(path))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TempDir::TempDir(std::string_view prefix) : path(make_or_take(prefix)) {}

TempDir::~TempDir() {
  if (path.empty() || taken_over(path))
    return;
  remove_tree(path);
}

}  // namespace tarvelo::testing
