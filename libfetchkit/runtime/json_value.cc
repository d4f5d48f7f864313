/*
 * Reads typed values out of JsonValue's variant. Each getter uses std::get_if, so asking for the
 * wrong type gives an empty optional or a null pointer instead of throwing. The Find helpers layer
 * a dictionary lookup on top of these getters.
 */
#include "runtime/json_value.h"

namespace runtime {

std::optional<bool> JsonValue::GetBool() const {
  if (const bool* value = std::get_if<bool>(&data_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::GetInt() const {
  if (const std::int64_t* value = std::get_if<std::int64_t>(&data_)) return *value;
  return std::nullopt;
}

std::optional<double> JsonValue::GetDouble() const {
  if (const double* value = std::get_if<double>(&data_)) return *value;
  if (const std::int64_t* value = std::get_if<std::int64_t>(&data_)) {
    // Above 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(*value);
  }
  return std::nullopt;
}

const std::string* JsonValue::GetString() const { return std::get_if<std::string>(&data_); }

const JsonValue::Dict* JsonValue::GetDict() const { return std::get_if<Dict>(&data_); }

JsonValue::Dict* JsonValue::GetDict() { return std::get_if<Dict>(&data_); }

const JsonValue::List* JsonValue::GetList() const { return std::get_if<List>(&data_); }

JsonValue::List* JsonValue::GetList() { return std::get_if<List>(&data_); }

const JsonValue* JsonValue::FindKey(std::string_view key) const {
  const Dict* dict = GetDict();
  if (dict == nullptr) return nullptr;
  // Dict's std::less<> comparator lets a string_view key be looked up without building a
  // std::string.
  auto found = dict->find(key);
  return found == dict->end() ? nullptr : &found->second;
}

const std::string* JsonValue::FindString(std::string_view key) const {
  const JsonValue* value = FindKey(key);
  return value == nullptr ? nullptr : value->GetString();
}

const JsonValue* JsonValue::FindDict(std::string_view key) const {
  const JsonValue* value = FindKey(key);
  // Returns the JsonValue rather than its Dict, so FindString and the other lookups can be called
  // on the result.
  return value != nullptr && value->type() == Type::kDict ? value : nullptr;
}

const JsonValue::List* JsonValue::FindList(std::string_view key) const {
  const JsonValue* value = FindKey(key);
  return value == nullptr ? nullptr : value->GetList();
}

}  // namespace runtime
