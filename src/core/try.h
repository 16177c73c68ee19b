// Passing a failure up: TW_TRY(expr) evaluates a std::expected; on failure the enclosing
// function returns its error (as std::unexpected, so any expected<U, E> with the same error
// type takes it), else the expression's value is the success value (nothing for
// expected<void, E>).
//
//   auto text = TW_TRY(store::read(file));   // std::string
//   TW_TRY(write_plain(path, text));          // expected<void, std::string>
//
// A g++ statement expression: the `return` leaves the function (or lambda) that uses it. An
// lvalue's error is copied, a temporary's moved.
#pragma once

#include <expected>
#include <utility>

#define TW_TRY(expr)                                                           \
  ({                                                                           \
    auto&& tw_try_result_ = (expr);                                            \
    if (!tw_try_result_)                                                       \
      return std::unexpected(std::forward<decltype(tw_try_result_)>(tw_try_result_).error()); \
    *std::forward<decltype(tw_try_result_)>(tw_try_result_);                   \
  })
