// Every script that the shell evaluates in its window, run by node in a small
// stand-in page: whatever text goes in, the script runs and the page gets
// exactly that text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/load_failure.h"
#include "host/setup.h"
#include "host/startup/startup_error.h"
#include "pages/host_scripts.h"
#include "server/supervision.h"
#include "tests/support/files.h"
#include "tests/support/node_run.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using testing::TempDirTest;
using testing::write_file;

using Json = nlohmann::json;

// The page's `status` and spinner, and the window's location; what the script
// left in them is printed as JSON.
constexpr std::string_view kStandInPage = R"JS(
'use strict';
const fs = require('fs');
const vm = require('vm');
const classes = new Set();
const status = { textContent: '', style: {},
  classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } };
const spinner = { style: {} };
const seen = {};
const document = {
  getElementById: (id) => (id === 'status' ? status : null),
  querySelector: (s) => (s === '.spinner' ? spinner : null),
};
const window = { document, location: { replace: (u) => { seen.replaced = u; } } };
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), { window, document });
try {
  seen.query = Object.fromEntries(new URL(seen.replaced).searchParams);
} catch (e) {
  // A relative target.
}
seen.status = status.textContent;
seen.classes = [...classes];
seen.spinner = spinner.style.display ?? null;
process.stdout.write(JSON.stringify(seen));
)JS";

class EvaluatedScript : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write_file(dir_ / "page.js", kStandInPage);
  }

  // What the page holds after `script`; a script that does not run fails the test.
  Json run(const std::string& script) {
    write_file(dir_ / "script.js", script);
    const std::string out =
        testing::run_node({(dir_ / "page.js").string(), (dir_ / "script.js").string()});
    return Json::parse(out, nullptr, false);
  }
};

// Texts that end a string pasted between quotes, or change it.
const std::string kHardTexts[] = {
    "a'b",
    "a\"b",
    "a\\b",
    "a\\",
    "a\nb",
    "a\rb",
    "a\xE2\x80\xA8"
    "b",
    "a\xE2\x80\xA9"
    "b",
    "`${x}`",
    "</script>",
    "ñ — “x”",
};

TEST_F(EvaluatedScript, NavigationCarriesTheTargetWhole) {
  for (const std::string& text : kHardTexts) {
    SCOPED_TRACE(text);
    const std::string target = "conectando.html?s=" + text;
    EXPECT_EQ(run(location_replace_script(target))["replaced"], target);
  }
  EXPECT_EQ(run(enter_backend_script(3000))["replaced"], "http://localhost:3000");
}

// The page that a failed load leads to gets the stored address and the reason
// exactly, whatever the installer wrote.
TEST_F(EvaluatedScript, AFailedLoadsPageGetsTheAddressWhole) {
  for (std::string text : kHardTexts) {
    text += " &s=x#y+z%41";
    SCOPED_TRACE(text);
    const platform::LoadFailure failure{"http://" + text, platform::LoadFailure::Reason::Other, ""};
    auto page = load_failure_page(failure, ModoConfig{"terminal", text});
    ASSERT_TRUE(page);
    Json query = run(location_replace_script(page->address))["query"];
    EXPECT_EQ(query["s"], text);
    EXPECT_EQ(query["fallo"], load_failure_message(failure));
  }
}

TEST_F(EvaluatedScript, StatusTextsArriveAsWritten) {
  for (const std::string& text : kHardTexts) {
    SCOPED_TRACE(text);
    Json error = run(startup_error_script(text));
    EXPECT_EQ(error["status"], text);
    EXPECT_EQ(error["classes"], Json({"error", "mal"}));
    EXPECT_EQ(error["spinner"], "none");
    for (std::string_view operation : {"add", "remove"}) {
      Json progress = run(readiness_script({10, text, operation}));
      EXPECT_EQ(progress["status"], text);
      EXPECT_EQ(progress["classes"], operation == "add" ? Json({"error"}) : Json::array());
    }
  }
  for (const ReadinessMessage& message : kReadinessMessages)
    EXPECT_EQ(run(readiness_script(message))["status"], std::string(message.text));
}

}  // namespace
}  // namespace tarvelo
