#include "serve/exchange.hpp"

#include <kadu_json/json_writer.hpp>

namespace kadu_tool::serve {

Response error_response(int status, std::string_view message) {
  std::string body;
  kadu_json::JsonWriter json(body);
  json.begin_object().key("error").string(message).end_object();
  return {status, std::string(k_json_type), std::move(body)};
}

}  // namespace kadu_tool::serve
