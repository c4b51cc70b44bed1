/*
 * Each Error points to one shared, immutable Node holding its message, its wrapped errors and an
 * optional system code. Copies share that node, so identity checks survive copying, and each query
 * walks the wrapped errors depth first.
 */
#include "base/error.h"

namespace qu {

struct Error::Node {
  std::string message;
  std::vector<Error> wrapped;
  std::optional<uint32_t> code;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, std::nullopt})) {}

Error::Error(std::string message, std::vector<Error> wrapped)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::move(wrapped), std::nullopt})) {}

Error Error::System(uint32_t code, std::string message) {
  // The constructors take no code, so a throwaway error is built and its node replaced by one that
  // carries the code.
  Error e("");
  e.node_ = std::make_shared<const Node>(Node{std::move(message), {}, code});
  return e;
}

const std::string& Error::message() const { return node_->message; }

const std::vector<Error>& Error::wrapped() const { return node_->wrapped; }

bool Error::Is(const Error& target) const {
  // Pointer identity, not text: two errors made with the same message are never Is of each other,
  // while any copy of one is.
  if (node_ == target.node_) return true;
  for (const Error& w : node_->wrapped) {
    if (w.Is(target)) return true;
  }
  return false;
}

bool Error::HasSystemCode(uint32_t code) const {
  // An empty optional compares unequal to every code, so only nodes that carry a code can match
  // here.
  if (node_->code == code) return true;
  for (const Error& w : node_->wrapped) {
    if (w.HasSystemCode(code)) return true;
  }
  return false;
}

std::optional<uint32_t> Error::SystemCode() const {
  if (node_->code) return node_->code;
  for (const Error& w : node_->wrapped) {
    if (auto c = w.SystemCode()) return c;
  }
  return std::nullopt;
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "exception inconnue";
  }
}

}  // namespace qu
