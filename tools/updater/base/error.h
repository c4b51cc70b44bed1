// Error values: a message, an optional system error code, and the errors it
// wraps.  Copies share one immutable node, so a sentinel such as
// errArchiveInvalid is recognised anywhere in a chain by identity, never by
// its text.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qu {

class Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::vector<Error> wrapped);

  // An error from the operating system: its message text and its code.
  static Error System(uint32_t code, std::string message);

  const std::string& message() const;
  const std::vector<Error>& wrapped() const;

  // True when `target` is this very error or lies anywhere in its chain.
  bool Is(const Error& target) const;

  // True when any error in the chain carries this system code.
  bool HasSystemCode(uint32_t code) const;

  // The first system code met in the chain, depth first.
  std::optional<uint32_t> SystemCode() const;

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// The result of an operation that gives a value or an error.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that gives nothing or an error.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : err_(std::move(error)) {}

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Expected<void>;

inline Status Ok() { return Status(); }

// The text of a caught exception: its what(), or "exception inconnue".
std::string ExceptionText(std::exception_ptr e);

}  // namespace qu
