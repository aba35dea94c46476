/*
 * Builds the text of the scripts that the shell evaluates and the address of the splash page with
 * its error. Each script is a template whose {} slots os::fill replaces. Text for the page goes
 * through script_string_literal first, while values in the address are percent-encoded instead.
 */
#include "pages/host_scripts.h"

#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";
// No quotes around the slot: the literal that fills it brings its own.
constexpr std::string_view kLocationReplaceScript = "window.location.replace({})";
constexpr std::string_view kStatusScript =
    "document.getElementById('status').textContent = {}; "
    "document.getElementById('status').classList.{}('error');";
constexpr std::string_view kErrorScript =
    "(() => { const spinner = document.querySelector('.spinner'); if (spinner) "
    "spinner.style.display = 'none'; const status = document.getElementById('status') || "
    "document.getElementById('estadoGeneral'); if (status) { status.textContent = {}; "
    "status.classList.add('error'); status.classList.add('mal'); status.style.display = "
    "'block'; } })()";

}  // namespace

std::string script_string_literal(std::string_view text) {
  const std::string json = os::json_quote(text);
  // Older script engines end a string literal at these two, though JSON allows them.
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size();) {
    std::string_view rest = std::string_view(json).substr(at);
    if (rest.starts_with(kLineSeparator)) {
      out += "\\u2028";
      at += kLineSeparator.size();
    } else if (rest.starts_with(kParagraphSeparator)) {
      out += "\\u2029";
      at += kParagraphSeparator.size();
    } else {
      // Copying byte by byte cannot split a match, because both separators begin with 0xE2, which
      // in UTF-8 only ever starts a character.
      out += json[at++];
    }
  }
  return out;
}

std::string location_replace_script(std::string_view target) {
  return os::fill(kLocationReplaceScript, script_string_literal(target));
}

std::string status_text_script(std::string_view text, std::string_view class_operation) {
  // The slots are filled in order, the text first and then the method name. `class_operation` goes
  // in as code, without quoting, so it must be "add" or "remove".
  return os::fill(kStatusScript, script_string_literal(text), class_operation);
}

std::string startup_error_script(std::string_view shown_text) {
  return os::fill(kErrorScript, script_string_literal(shown_text));
}

std::string splash_error_page(std::string_view shown_text, std::string_view retry) {
  // Encoding keeps an & or = in the message from starting another parameter: "a&b" arrives as
  // error=a%26b.
  std::string page = std::string(kSplashPage) + "?error=" + os::percent_encode(shown_text);
  if (!retry.empty())
    page += "&reintentar=" + os::percent_encode(retry);
  return page;
}

}  // namespace tarvelo
