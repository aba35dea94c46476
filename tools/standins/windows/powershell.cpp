// Stand-in for `powershell -NoProfile -Command <text>` that knows the two
// Get-Printer queries of the shell. Each call is recorded (arguments and the
// command text) in %TARVELO_STANDIN_LOG%\powershell.jsonl. The answers come
// from powershell.json in that folder, which the test writes:
//   { "printers": [{"name": "EPSON", "status": "Normal"}],
//     "names_output": "raw text for the name list (else one name a line)",
//     "stderr": "text", "exit": 0, "sleep_ms": 0 }
// A command of any other shape, or a name literal that ends early (text that
// would run as a further command), fails with exit code 1. Like the real
// Get-Printer, -Name is a wildcard pattern (* ? [set], ` escapes, any case)
// and every matching printer's status is printed.
#include "standin.h"

namespace {

constexpr std::wstring_view kQuotes = L"'\u2018\u2019\u201a\u201b";
constexpr std::wstring_view kStatusPrefix = L"Get-Printer -Name '";
constexpr std::wstring_view kStatusSuffix =
    L" -ErrorAction SilentlyContinue | Select-Object -ExpandProperty PrinterStatus";
constexpr std::wstring_view kList = L"Get-Printer | Select-Object -ExpandProperty Name";

bool is_quote(wchar_t c) {
  return kQuotes.find(c) != std::wstring_view::npos;
}

// A single-quoted literal as PowerShell reads it: a doubled quotation mark is
// one character, a lone one ends the literal. Gives the value and what follows.
std::optional<std::pair<std::wstring, std::wstring>> read_quoted(std::wstring_view text) {
  std::wstring value;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_quote(text[i])) {
      value += text[i];
    } else if (i + 1 < text.size() && is_quote(text[i + 1])) {
      value += text[++i];
    } else {
      return std::pair(value, std::wstring(text.substr(i + 1)));
    }
  }
  return std::nullopt;
}

// Lower case in the invariant culture, as code points.
std::u32string folded(std::wstring_view text) {
  std::wstring low(text);
  if (!low.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(),
                  static_cast<int>(text.size()), low.data(), static_cast<int>(low.size()), nullptr,
                  nullptr, 0);
  std::u32string out;
  for (size_t i = 0; i < low.size(); ++i) {
    char32_t c = low[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < low.size() && low[i + 1] >= 0xDC00 &&
        low[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (low[++i] - 0xDC00);
    out += c;
  }
  return out;
}

// One step of PowerShell's WildcardPattern, as Get-Printer reads -Name.
struct Step {
  enum Kind { Literal, One, Many, Set } kind;
  char32_t c = 0;
  std::u32string set;  // pairs of first and last code point of each range
};

// Null when the pattern is malformed (the real one then finds nothing either).
std::optional<std::vector<Step>> compile(const std::u32string& p) {
  std::vector<Step> steps;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'`' && i + 1 < p.size()) {
      steps.push_back({Step::Literal, p[++i], {}});
    } else if (p[i] == U'*') {
      steps.push_back({Step::Many, 0, {}});
    } else if (p[i] == U'?') {
      steps.push_back({Step::One, 0, {}});
    } else if (p[i] == U'[') {
      auto end = i + 2 <= p.size() ? p.find(U']', i + 2) : std::u32string::npos;
      if (end == std::u32string::npos)
        return std::nullopt;
      Step s{Step::Set, 0, {}};
      for (size_t k = i + 1; k < end; ++k) {
        if (k + 2 < end && p[k + 1] == U'-') {
          if (p[k + 2] < p[k])
            return std::nullopt;
          s.set += {p[k], p[k + 2]};
          k += 2;
        } else {
          s.set += {p[k], p[k]};
        }
      }
      steps.push_back(s);
      i = end;
    } else {
      steps.push_back({Step::Literal, p[i], {}});
    }
  }
  return steps;
}

bool fits(const Step& s, char32_t c) {
  if (s.kind == Step::One)
    return true;
  if (s.kind == Step::Literal)
    return s.c == c;
  for (size_t k = 0; k + 1 < s.set.size(); k += 2)
    if (s.set[k] <= c && c <= s.set[k + 1])
      return true;
  return false;
}

bool matches(const std::vector<Step>& steps, const std::u32string& name) {
  // can[j]: the steps so far can consume name[0, j).
  std::vector<bool> can(name.size() + 1, false);
  can[0] = true;
  for (const auto& s : steps) {
    std::vector<bool> next(name.size() + 1, false);
    for (size_t j = 0; j <= name.size(); ++j) {
      if (s.kind == Step::Many)
        next[j] = can[j] || (j > 0 && next[j - 1]);
      else
        next[j] = j > 0 && can[j - 1] && fits(s, name[j - 1]);
    }
    can = std::move(next);
  }
  return can[name.size()];
}

std::string text_of(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto dir = standin::record_dir();
  const bool well_formed = argc == 4 && std::wstring_view(argv[1]) == L"-NoProfile" &&
                           std::wstring_view(argv[2]) == L"-Command";
  const std::wstring command = argc > 3 ? argv[3] : L"";
  nlohmann::json query = nullptr;
  nlohmann::json name = nullptr;
  std::wstring pattern;
  if (well_formed && command == kList) {
    query = "list";
  } else if (well_formed && command.starts_with(kStatusPrefix)) {
    auto literal = read_quoted(std::wstring_view(command).substr(kStatusPrefix.size()));
    if (literal && literal->second == kStatusSuffix) {
      query = "status";
      pattern = literal->first;
      name = standin::utf8(pattern);
    }
  }
  standin::append_json(dir, "powershell.jsonl",
                       {{"args", standin::args(argc, argv)},
                        {"command", argc > 3 ? nlohmann::json(standin::utf8(command)) : nullptr},
                        {"query", query},
                        {"name", name}});
  if (query.is_null()) {
    standin::err("standin powershell: unexpected command: " +
                 standin::joined(standin::args(argc, argv)) + "\n");
    return 1;
  }

  const auto config =
      standin::config(dir.empty() ? std::filesystem::path() : dir / "powershell.json");
  if (config.value("sleep_ms", 0) > 0)
    Sleep(config.value("sleep_ms", 0));
  const auto printers = config.value("printers", nlohmann::json::array());
  std::string out;
  if (query == "status") {
    if (auto steps = compile(folded(pattern))) {
      for (const auto& p : printers)
        if (matches(*steps, folded(standin::wide(p.value("name", "")))))
          out += text_of(p["status"]) + "\r\n";
    }
  } else if (config.contains("names_output")) {
    out = text_of(config["names_output"]);
  } else {
    for (const auto& p : printers)
      out += p.value("name", "") + "\r\n";
  }
  standin::out(out);
  standin::err(config.value("stderr", ""));
  return config.value("exit", 0);
}
