// Runs node for tests of the scripts that pages and the shell hand to the web
// view: the run is bounded in time, and a run that does not end well fails the
// calling test.
#pragma once

#include <string>
#include <vector>

namespace tarvelo::testing {

// What node printed on its standard output, its errors after it.
std::string run_node(const std::vector<std::string>& args);

}  // namespace tarvelo::testing
