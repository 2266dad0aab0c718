// Reading helpers shared by the service's record readers.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

// A JSON object whose keys are data; a repeated key keeps its last value.
template <typename T, typename F>
Result<std::unordered_map<std::string, T>> read_map(const json::Value& v, F element) {
  if (!v.is_object()) return Err(json::invalid_type(v, "a map"));
  std::unordered_map<std::string, T> out;
  BM_TRY(v.each_member([&](std::string_view key, const json::Value& item, bool) -> Status {
    BM_ASSIGN_OR_RETURN(T value, element(item));
    out.insert_or_assign(std::string(key), std::move(value));
    return Ok();
  }));
  return out;
}

// A list field that defaults to empty when absent (null is refused).
template <typename T, typename F>
Result<std::vector<T>> list_or_empty(const json::Value* v, F element) {
  if (!v) return std::vector<T>();
  return json::read_list<T>(*v, element);
}

template <typename T, typename F>
Result<std::unordered_map<std::string, T>> map_or_empty(const json::Value* v, F element) {
  if (!v) return std::unordered_map<std::string, T>();
  return read_map<T>(*v, element);
}

template <typename T>
json::Value list_to_json(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

template <typename T>
json::Value map_to_json(const std::unordered_map<std::string, T>& items) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : items) out.add(key, json::Value(value));
  return out;
}

}  // namespace bm::service
