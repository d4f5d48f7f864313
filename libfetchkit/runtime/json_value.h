// A parsed JSON value tree (see ParseJson in json_reader.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runtime {

// Null, boolean, integer, double, string, dictionary or list. Integers are whole numbers
// written without fraction or exponent that fit in 64 bits; every other number is a double.
// Dictionaries keep their keys sorted; a key given twice keeps its last value.
// A plain value: not synchronised, copy or move it like a std::string.
class JsonValue {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kDict, kList };
  using Dict = std::map<std::string, JsonValue, std::less<>>;
  using List = std::vector<JsonValue>;

  JsonValue() = default;
  explicit JsonValue(bool value) : data_(value) {}
  explicit JsonValue(std::int64_t value) : data_(value) {}
  explicit JsonValue(int value) : data_(static_cast<std::int64_t>(value)) {}
  explicit JsonValue(double value) : data_(value) {}
  explicit JsonValue(std::string value) : data_(std::move(value)) {}
  explicit JsonValue(const char* value) : data_(std::string(value)) {}
  explicit JsonValue(Dict value) : data_(std::move(value)) {}
  explicit JsonValue(List value) : data_(std::move(value)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }

  // Each is empty (or null) unless the value has that type; GetDouble() also converts an
  // integer.
  std::optional<bool> GetBool() const;
  std::optional<std::int64_t> GetInt() const;
  std::optional<double> GetDouble() const;
  const std::string* GetString() const;
  const Dict* GetDict() const;
  Dict* GetDict();
  const List* GetList() const;
  List* GetList();

  // Dictionary lookups: null unless this is a dictionary holding `key` with that type.
  // FindDict() returns the value itself so that lookups chain:
  //   root.FindDict("data")->FindString("name")  (check each step for null).
  const JsonValue* FindKey(std::string_view key) const;
  const std::string* FindString(std::string_view key) const;
  const JsonValue* FindDict(std::string_view key) const;
  const List* FindList(std::string_view key) const;

  bool operator==(const JsonValue& other) const { return data_ == other.data_; }

 private:
  // The alternatives are in Type's order.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Dict, List> data_;
};

}  // namespace runtime
