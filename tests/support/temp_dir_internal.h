// How a child that the harness starts again (Windows, where there is no fork)
// finds its parent's folders: each test's TempDirs are recorded in order, and
// a child's TempDirs take the parent's in turn.
#pragma once

#include <filesystem>
#include <vector>

namespace tarvelo::testing::internal {

// The folders of the TempDirs made so far in the running test, in order.
std::vector<std::filesystem::path> temp_dirs_of_this_test();
// In a child: its i-th TempDir is the parent's i-th folder while that still
// exists, and stays when the TempDir goes (the parent removes it).
void take_over_temp_dirs(std::vector<std::filesystem::path> parents);

}  // namespace tarvelo::testing::internal
