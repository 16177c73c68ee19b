// TW_TRY: the value on success, the error passed up on failure, whatever the value's type.
#include "core/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Res = std::expected<int, std::string>;

Res number(int x) {
  if (x < 0) return std::unexpected("negative " + std::to_string(x));
  return x;
}
std::expected<void, std::string> check(bool ok) {
  if (!ok) return std::unexpected(std::string("not ok"));
  return {};
}
std::expected<std::unique_ptr<int>, std::string> boxed(int x) {
  int v = TW_TRY(number(x));
  return std::make_unique<int>(v);
}

// Another value type with the same error type takes the failure.
std::expected<std::string, std::string> sum_text(int a, int b, bool ok) {
  int x = TW_TRY(number(a));
  TW_TRY(check(ok));
  auto p = TW_TRY(boxed(b));  // a value that can only be moved
  return std::to_string(x + *p);
}

}  // namespace

TEST(Try, PassesTheValueOrTheError) {
  EXPECT_EQ(sum_text(1, 2, true), "3");
  EXPECT_EQ(sum_text(-1, 2, true).error(), "negative -1");
  EXPECT_EQ(sum_text(1, 2, false).error(), "not ok");
  EXPECT_EQ(sum_text(1, -7, true).error(), "negative -7");
}

TEST(Try, LeavesAnLvalueAsItWas) {
  const std::expected<std::string, std::string> kept = std::unexpected(std::string("kept"));
  auto f = [&]() -> std::expected<int, std::string> {
    TW_TRY(kept);
    return 1;
  };
  EXPECT_EQ(f().error(), "kept");
  EXPECT_EQ(kept.error(), "kept");
  std::expected<std::string, std::string> value = std::string("long enough not to sit in the object");
  auto g = [&]() -> std::expected<std::size_t, std::string> { return TW_TRY(value).size(); };
  EXPECT_EQ(g(), value->size());
  EXPECT_EQ(*value, "long enough not to sit in the object");
}
