#pragma once
// Every command answers a value or a plain error text; nothing else crosses the bridge.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelo {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::move(error)) {}  // NOLINT
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Error> state_;
};

// What goes back to the page for one call.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  Json json;
  Bytes bytes;
  std::string error;

  static Reply of(Json value) { return Reply{Kind::Json, std::move(value), {}, {}}; }
  static Reply of_bytes(Bytes data) { return Reply{Kind::Bytes, nullptr, std::move(data), {}}; }
  static Reply failure(std::string text) { return Reply{Kind::Error, nullptr, {}, std::move(text)}; }
  bool is_error() const { return kind == Kind::Error; }
};

template <class T>
Reply to_reply(Result<T> result) {
  if (!result.ok()) return Reply::failure(result.error());
  if constexpr (std::is_same_v<T, Bytes>) {
    return Reply::of_bytes(std::move(result.value()));
  } else {
    return Reply::of(Json(std::move(result.value())));
  }
}

// Text arguments become C strings in paths, URLs and program arguments, where a NUL would
// silently cut them short.
inline constexpr const char* kNulText = "Texto no válido: contiene un carácter nulo";
inline bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace mirelo
