// Value-or-error type used across module boundaries instead of exceptions.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace bm {

struct Error {
  std::string message;
};

inline Error Err(std::string message) { return Error{std::move(message)}; }

// Both constructors are implicit, so a function can return a plain value or an Error directly.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Callers check ok() first: the assert stops a wrong read, and with NDEBUG std::get throws
  // instead.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // Moves the value out, which a move-only T such as a unique_ptr needs.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// A variant cannot hold void, so a flag and the text take its place; default-constructed means
// success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  // Kept apart from the text, so an error with an empty message is still a failure.
  bool failed_ = false;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace bm

// Returns the error of `expr` from the enclosing function when it failed.
#define BM_TRY(expr)                                   \
  do {                                                 \
    auto bm_try_result_ = (expr);                      \
    if (!bm_try_result_.ok())                          \
      return std::move(bm_try_result_).take_error();   \
  } while (0)

// The extra step lets __LINE__ expand to its number before ## pastes it; pasted directly, the name
// would contain the word __LINE__.
#define BM_CONCAT_INNER(a, b) a##b
#define BM_CONCAT(a, b) BM_CONCAT_INNER(a, b)
// Declares `lhs` from the value of `expr`, or returns its error.
#define BM_ASSIGN_OR_RETURN(lhs, expr) \
  BM_ASSIGN_OR_RETURN_IMPL(BM_CONCAT(bm_result_, __LINE__), lhs, expr)
// Expands to several statements, since `lhs` must stay declared in the caller's scope, so it needs
// braces under an if. The name made from the line number lets one scope use it repeatedly.
#define BM_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
