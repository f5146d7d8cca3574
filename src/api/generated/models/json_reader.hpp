#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/strict_json.hpp"

namespace kestrune::api::models {

// Why a body could not be read into a model. Messages name keys and types, never values,
// so they are safe to log even when the body carries tokens.
struct JsonError {
  std::string message;
};

// Parses `text`, rejecting any object that repeats a key.
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text);

std::string_view json_type_name(const nlohmann::json& value);

// Specialised per integer enumeration: `name` and the exact list of accepted values.
template <typename T>
struct EnumTraits;

// Reading one value. The result is empty on success, else the reason.
using ReadResult = std::optional<std::string>;

inline ReadResult read(const nlohmann::json& j, bool& out) {
  if (!j.is_boolean()) return fmt::format("invalid type: {}, expected a boolean", json_type_name(j));
  out = j.get<bool>();
  return std::nullopt;
}

inline ReadResult read(const nlohmann::json& j, std::string& out) {
  if (!j.is_string()) return fmt::format("invalid type: {}, expected a string", json_type_name(j));
  out = j.get<std::string>();
  return std::nullopt;
}

inline ReadResult read(const nlohmann::json& j, double& out) {
  if (!j.is_number()) return fmt::format("invalid type: {}, expected f64", json_type_name(j));
  out = j.get<double>();
  return std::nullopt;
}

template <typename Int>
requires(std::is_integral_v<Int>&& std::is_signed_v<Int>) ReadResult read(const nlohmann::json& j, Int& out) {
  constexpr auto bits = sizeof(Int) * 8;
  if (!j.is_number_integer()) return fmt::format("invalid type: {}, expected i{}", json_type_name(j), bits);
  auto value = strict_json::integer_of<Int>(j);
  if (!value) return fmt::format("invalid value: integer out of range, expected i{}", bits);
  out = *value;
  return std::nullopt;
}

template <typename T>
requires std::is_enum_v<T> ReadResult read(const nlohmann::json& j, T& out) {
  std::int64_t number = 0;
  if (auto error = read(j, number)) return error;
  for (T value : EnumTraits<T>::values) {
    if (static_cast<std::int64_t>(value) == number) {
      out = value;
      return std::nullopt;
    }
  }
  return fmt::format("invalid value: {} is not a {}", number, EnumTraits<T>::name);
}

template <typename T>
ReadResult read(const nlohmann::json& j, std::vector<T>& out) {
  if (!j.is_array()) return fmt::format("invalid type: {}, expected a sequence", json_type_name(j));
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    if (auto error = read(j[i], item)) return fmt::format("[{}]: {}", i, *error);
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// Reads the fields of one JSON object; the first failure is kept and later reads are skipped.
// Keys that are not asked for are ignored.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& j, std::string_view model) : json_(j), model_(model) {
    if (!j.is_object()) error_ = fmt::format("invalid type: {}, expected {}", json_type_name(j), model);
  }

  template <typename T>
  ObjectReader& required(const char* key, T& out) {
    if (error_) return *this;
    auto it = json_.find(key);
    if (it == json_.end()) {
      error_ = fmt::format("missing field `{}` in {}", key, model_);
    } else if (auto e = read(*it, out)) {
      error_ = fmt::format("{}.{}: {}", model_, key, *e);
    }
    return *this;
  }

  // Absent and null both leave the field empty.
  template <typename T>
  ObjectReader& optional(const char* key, std::optional<T>& out) {
    if (error_) return *this;
    out.reset();
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return *this;
    T value{};
    if (auto e = read(*it, value)) {
      error_ = fmt::format("{}.{}: {}", model_, key, *e);
    } else {
      out = std::move(value);
    }
    return *this;
  }

  ReadResult result() const { return error_; }

 private:
  const nlohmann::json& json_;
  std::string_view model_;
  ReadResult error_;
};

// Reads a whole body into a model that has an overload `read(const json&, Model&)`.
template <typename Model>
std::expected<Model, JsonError> parse_model(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(json.error());
  Model model{};
  if (auto error = read(*json, model)) return std::unexpected(JsonError{std::move(*error)});
  return model;
}

}  // namespace kestrune::api::models
