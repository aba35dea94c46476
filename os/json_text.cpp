#include <nlohmann/json.hpp>

#include "os/text.h"

namespace os {

std::string json_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
  return json_dump(nlohmann::json(std::string(text)));
}

}  // namespace os
