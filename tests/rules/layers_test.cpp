// The layering rules, read off the source tree: only host/'s leaf is included
// from outside host/, the leaf includes nothing else of the product, system
// headers stand only in os/ and the platform's backends, the platform's core
// knows no toolkit, and the product's folders turn paths into text and back
// only through os/.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// What one source file includes, "x" or <x>, with the quote kept.
std::vector<std::string> includes_of(const std::string& text) {
  static const std::regex kInclude(R"(^[ \t]*#[ \t]*include[ \t]*([<"][^>"]+[>"]))");
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kInclude))
      found.push_back(m[1]);
  }
  return found;
}

bool is_host_include(const std::string& include) {
  return include.starts_with("\"host/");
}

bool is_leaf_include(const std::string& include) {
  return include.starts_with("\"host/startup/");
}

// The headers that only os/ and the platform may include: POSIX's and the
// Windows API's (whose names are written in any case).
bool is_system_include(const std::string& include) {
  static const char* const kWindows[] = {"<windows.h>", "<winsock2.h>", "<ws2tcpip.h>",
                                         "<bcrypt.h>",  "<aclapi.h>",   "<sddl.h>",
                                         "<shellapi.h>"};
  std::string lower = include;
  for (char& c : lower)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return include == "<unistd.h>" || include == "<fcntl.h>" || include.starts_with("<sys/") ||
         include.starts_with("<arpa/") ||
         std::find(std::begin(kWindows), std::end(kWindows), lower) != std::end(kWindows);
}

// The window toolkit's and the engine's headers, which only a backend may include.
bool is_toolkit_include(const std::string& include) {
  return include.starts_with("<gtk/") || include.starts_with("<gdk/") ||
         include.starts_with("<glib") || include.starts_with("<webkit2/") ||
         include.starts_with("<libsoup");
}

// The platform's backends and its POSIX and Windows halves, where system
// calls may stand.
bool is_platform_backend(const std::string& path) {
  return path.starts_with("platform/gtk/") || path.starts_with("platform/headless/") ||
         (path.starts_with("platform/") &&
          (path.ends_with("_posix.cpp") || path.ends_with("_win.cpp")));
}

// What only the platform itself may include: the interface its backends
// supply and the backends' own headers.
bool is_platform_internal_include(const std::string& include) {
  return include == "\"platform/backend.h\"" || include.starts_with("\"platform/gtk/") ||
         include.starts_with("\"platform/headless/");
}

// Of the product, what the leaf may use: the product's facts and the
// evaluated scripts' text.
bool leaf_may_include(const std::string& include) {
  static const char* const kProduct[] = {"\"host/",   "\"records/", "\"terminal/", "\"commands/",
                                         "\"server/", "\"context/", "\"pages/"};
  if (is_leaf_include(include) || include == "\"pages/host_scripts.h\"" ||
      include == "\"context/product.h\"")
    return true;
  return std::none_of(std::begin(kProduct), std::end(kProduct),
                      [&](const char* folder) { return include.starts_with(folder); });
}

// The standard's own conversions between a path and text, which on Windows
// read a std::string in the ANSI code page or throw on a name that is not
// valid UTF-16: os::path_from_utf8 and os::path_to_utf8 stand for them. A
// path made from a string literal is ASCII and stays allowed.
std::vector<std::string> path_conversions_of(const std::string& text) {
  static const std::regex kConversion(
      R"(\.(generic_)?(u8)?string\(\)|\bu8path\(|\b(fs|filesystem)::path[({](?!["})]))");
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string code = line.substr(0, line.find("//"));
    for (std::sregex_iterator it(code.begin(), code.end(), kConversion), end; it != end; ++it)
      found.push_back(it->str());
  }
  return found;
}

// The folders whose paths and text meet only through os/.
bool converts_through_os(const std::string& path) {
  static const char* const kFolders[] = {"records/",  "server/", "commands/",
                                         "context/",  "pages/",  "host/"};
  return !path.starts_with("host/startup/") &&
         std::any_of(std::begin(kFolders), std::end(kFolders),
                     [&](const char* folder) { return path.starts_with(folder); });
}

struct Source {
  std::string path;  // relative to the source folder, with '/'
  std::vector<std::string> includes;
  std::vector<std::string> path_conversions;
};

// Every .cpp and .h of the repository, build folders and hidden ones aside.
std::vector<Source> read_sources() {
  const fs::path root = TARVELO_SOURCE_DIR;
  std::vector<Source> sources;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (std::size_t seen = 0; !ec && it != end && seen < 100000; it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with(".") || name.starts_with("build"))) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h"))
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources.push_back({it->path().lexically_relative(root).generic_string(),
                       includes_of(text.str()), path_conversions_of(text.str())});
  }
  EXPECT_FALSE(ec) << ec.message();
  return sources;
}

// Tests, their helpers and the tools are not the product.
bool is_test_or_tool(const std::string& path) {
  const std::string file = fs::path(path).filename().string();
  return path.starts_with("tests/") || path.starts_with("tools/") ||
         path.find("/e2e/") != std::string::npos || path.find("/fuzz/") != std::string::npos ||
         file.find("_test") != std::string::npos;
}

TEST(Layers, IncludesAreReadAsWritten) {
  EXPECT_EQ(includes_of("#include <unistd.h>\n  # include \"host/run.h\"\n// #include <fcntl.h>\n"
                        "x = 1; // not one\n#include<sys/stat.h>\n"),
            (std::vector<std::string>{"<unistd.h>", "\"host/run.h\"", "<sys/stat.h>"}));
  struct Case {
    const char* include;
    bool system, leaf, leaf_may;
  } cases[] = {
      {"<unistd.h>", true, false, true},
      {"<sys/wait.h>", true, false, true},
      {"<arpa/inet.h>", true, false, true},
      {"<fcntl.h>", true, false, true},
      {"<windows.h>", true, false, true},
      {"<Windows.h>", true, false, true},
      {"<winsock2.h>", true, false, true},
      {"<ws2tcpip.h>", true, false, true},
      {"<bcrypt.h>", true, false, true},
      {"<aclapi.h>", true, false, true},
      {"<signal.h>", false, false, true},
      {"\"host/startup/startup_log.h\"", false, true, true},
      {"\"host/setup.h\"", false, false, false},
      {"\"records/mode_config.h\"", false, false, false},
      {"\"pages/page_store.h\"", false, false, false},
      {"\"pages/host_scripts.h\"", false, false, true},
      {"\"context/product.h\"", false, false, true},
      {"\"context/app_context.h\"", false, false, false},
      {"\"os/net.h\"", false, false, true},
      {"\"platform/platform.h\"", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include);
    EXPECT_EQ(is_system_include(c.include), c.system);
    EXPECT_EQ(is_leaf_include(c.include), c.leaf);
    EXPECT_EQ(leaf_may_include(c.include), c.leaf_may);
  }
  for (const char* include : {"<gtk/gtk.h>", "<gdk/gdk.h>", "<glib.h>", "<glib-object.h>",
                              "<webkit2/webkit2.h>", "<libsoup/soup.h>"})
    EXPECT_TRUE(is_toolkit_include(include)) << include;
  for (const char* include : {"<glob.h>", "<gtest/gtest.h>", "\"platform/platform.h\""})
    EXPECT_FALSE(is_toolkit_include(include)) << include;
  for (const char* path :
       {"platform/gtk/app.cpp", "platform/headless/headless.cpp",
        "platform/single_instance_posix.cpp", "platform/single_instance_win.cpp"})
    EXPECT_TRUE(is_platform_backend(path)) << path;
  for (const char* path :
       {"platform/app.cpp", "platform/backend.h", "os/x_posix.cpp", "host/startup/x_win.cpp"})
    EXPECT_FALSE(is_platform_backend(path)) << path;
  for (const char* include :
       {"\"platform/backend.h\"", "\"platform/gtk/backend.h\"", "\"platform/headless/headless.h\""})
    EXPECT_TRUE(is_platform_internal_include(include)) << include;
  EXPECT_FALSE(is_platform_internal_include("\"platform/platform.h\""));
}

TEST(Layers, PathConversionsAreReadAsWritten) {
  EXPECT_EQ(path_conversions_of("a = p.string();\nb = p.u8string() + q.generic_string();\n"
                                "c = fs::path(text); d = std::filesystem::path{*dir};\n"
                                "e = std::filesystem::u8path(s);\n"),
            (std::vector<std::string>{".string()", ".u8string()", ".generic_string()",
                                      "fs::path(", "filesystem::path{", "u8path("}));
  EXPECT_TRUE(path_conversions_of("x = fs::path(\"a/b\"); y = fs::path(); z = fs::path{};\n"
                                  "// p.string() in a comment\nj.is_string(); s.substr(0);\n"
                                  "os::path_to_utf8(p); os::path_from_utf8(t); std::string(v);\n")
                  .empty());
  EXPECT_TRUE(converts_through_os("server/settings.cpp"));
  EXPECT_TRUE(converts_through_os("host/cleanup.cpp"));
  EXPECT_FALSE(converts_through_os("host/startup/startup_log.cpp"));
  EXPECT_FALSE(converts_through_os("os/system_posix.cpp"));
}

TEST(Layers, TheProductConvertsPathsOnlyThroughOs) {
  std::size_t checked = 0;
  for (const Source& source : read_sources()) {
    if (!converts_through_os(source.path) || is_test_or_tool(source.path))
      continue;
    ++checked;
    for (const std::string& conversion : source.path_conversions)
      ADD_FAILURE() << source.path << " converts with " << conversion
                    << ": use os::path_from_utf8 or os::path_to_utf8";
  }
  EXPECT_GT(checked, 20u);
}

TEST(Layers, OutsideHostOnlyItsLeafIsIncluded) {
  const std::vector<Source> sources = read_sources();
  ASSERT_GT(sources.size(), 50u);
  for (const Source& source : sources) {
    if (source.path.starts_with("host/"))
      continue;
    for (const std::string& include : source.includes)
      EXPECT_FALSE(is_host_include(include) && !is_leaf_include(include))
          << source.path << " includes " << include;
  }
}

TEST(Layers, HostsLeafIncludesNothingElseOfTheProduct) {
  std::size_t leaf_files = 0;
  for (const Source& source : read_sources()) {
    if (!source.path.starts_with("host/startup/"))
      continue;
    ++leaf_files;
    for (const std::string& include : source.includes)
      EXPECT_TRUE(leaf_may_include(include)) << source.path << " includes " << include;
  }
  EXPECT_GT(leaf_files, 0u);
}

TEST(Layers, SystemHeadersOnlyInOsAndThePlatformsBackends) {
  for (const Source& source : read_sources()) {
    if (source.path.starts_with("os/") || is_platform_backend(source.path) ||
        is_test_or_tool(source.path))
      continue;
    for (const std::string& include : source.includes)
      EXPECT_FALSE(is_system_include(include)) << source.path << " includes " << include;
  }
}

TEST(Layers, ThePlatformsCoreIncludesNoToolkit) {
  std::size_t core_files = 0;
  for (const Source& source : read_sources()) {
    if (!source.path.starts_with("platform/") || is_platform_backend(source.path) ||
        is_test_or_tool(source.path))
      continue;
    ++core_files;
    for (const std::string& include : source.includes)
      EXPECT_FALSE(is_toolkit_include(include)) << source.path << " includes " << include;
  }
  EXPECT_GT(core_files, 10u);
}

TEST(Layers, OnlyThePlatformSeesItsBackends) {
  for (const Source& source : read_sources()) {
    if (source.path.starts_with("platform/") || is_test_or_tool(source.path))
      continue;
    for (const std::string& include : source.includes)
      EXPECT_FALSE(is_platform_internal_include(include)) << source.path << " includes " << include;
  }
}

}  // namespace
