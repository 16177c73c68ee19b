// The graphics-card probe's reading of the tool's answers; the runs of the tool itself are checked
// end to end by gpu_stdio.sh.
#include "engine/gpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace tw;

TEST(GpuProbe, DescriptionLines) {
  struct Case {
    const char* out;
    std::optional<std::string> name;  // none: no description
    std::optional<double> vram;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3060, 12288\n", "RTX 3060", 12.0},
      {"NVIDIA RTX A4000, 16376\n", "RTX A4000", 16.0},
      {"Quadro P1000, 4096", "Quadro P1000", 4.0},
      {"NVIDIA GeForce GTX 1650, 3911\n", "GTX 1650", 3.8},
      // Only the first card counts; a line may end in CR LF.
      {"NVIDIA GeForce RTX 4090, 24564\r\nNVIDIA GeForce RTX 3060, 12288\r\n", "RTX 4090", 24.0},
      // Split at the last comma: the name keeps its own.
      {"NVIDIA RTX A4000, rev 2, 16376", "RTX A4000, rev 2", 16.0},
      // Every leading repetition of each prefix, in that order, and nothing more.
      {"NVIDIA NVIDIA GeForce GeForce  X, 1024", " X", 1.0},
      {"GeForce NVIDIA X, 1024", "NVIDIA X", 1.0},
      {"  NVIDIA GeForce RTX 2060 , 6144 ", "RTX 2060", 6.0},
      // A memory figure that is a number but not finite.
      {"NVIDIA GeForce RTX 3060, inf", "RTX 3060", std::nullopt},
      // No description.
      {"NVIDIA GeForce RTX 3060, [N/A]\n", std::nullopt, std::nullopt},
      {"No devices were found\n", std::nullopt, std::nullopt},
      {"RTX 3060, 12288 MiB", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\nNVIDIA GeForce RTX 3060, 12288\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto card = engine::parse_gpu_info(c.out);
    ASSERT_EQ(card.has_value(), c.name.has_value()) << c.out;
    if (!card) continue;
    EXPECT_EQ(card->name, *c.name) << c.out;
    EXPECT_EQ(card->vram, c.vram) << c.out;
  }
}

TEST(GpuProbe, DescriptionReply) {
  EXPECT_EQ(json::write(engine::GpuCard{"RTX 3060", 12.0}.to_json()), R"({"gpu":"RTX 3060","vram":12.0})");
  EXPECT_EQ(json::write(engine::GpuCard{"RTX 3060", std::nullopt}.to_json()), R"({"gpu":"RTX 3060","vram":null})");
  // Bytes that are not UTF-8 in the tool's answer are replaced, not passed on.
  auto card = engine::parse_gpu_info("NVIDIA \xff\xfe Card, 2048");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, "\xEF\xBF\xBD\xEF\xBF\xBD Card");
}

TEST(GpuProbe, FreeMemoryLines) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"8123\n", 7.9},     {"8123\n4000\n", 7.9}, {" 1024 \r\n", 1.0}, {"1587", 1.5},
      {"1638", 1.6},       {"[N/A]\n", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
      {"12 MiB", std::nullopt},
  };
  for (auto [out, want] : cases) EXPECT_EQ(engine::parse_gpu_free(out), want) << out;
}

TEST(GpuProbe, TenthsRoundHalvesAwayFromZero) {
  // 256 MiB is 2.5 tenths of a GiB exactly.
  EXPECT_EQ(engine::gib_tenths(256), 0.3);
  EXPECT_EQ(engine::gib_tenths(-256), -0.3);
  EXPECT_EQ(engine::gib_tenths(0), 0.0);
  EXPECT_TRUE(std::isinf(engine::gib_tenths(HUGE_VAL)));
}

}  // namespace
