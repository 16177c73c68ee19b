// Formats of a downloader dump: kinds, sizes, the ladder, the best video and sound, the offered
// qualities and their labels.
#include "core/json.h"
#include "linkdl/formats.h"

#include <gtest/gtest.h>

using namespace tw::linkdl;
namespace json = tw::json;

namespace {

// The parse result is dereferenced unchecked, so the text handed in must be valid JSON.
json::value dump(const char* text) { return *json::parse(text); }

// Wraps the format list in a dump with a duration, because parse_formats needs the seconds to
// estimate a size from a bitrate. The duration is written as 60.000000, which is still a valid
// JSON number.
std::vector<LdFormat> formats(const char* list, double duration = 0) {
  std::string t = std::string(R"({"duration":)") + std::to_string(duration) + R"(,"formats":)" + list + "}";
  return parse_formats(*json::parse(t));
}

}  // namespace

TEST(Formats, KindsAndDrops) {
  // No formats: the dump itself is the one format.
  auto one = parse_formats(dump(R"({"url":"http://a/b","ext":"mp4","formats":[]})"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].has_video && one[0].has_audio);

  // Six of the ten entries survive, in the order of the dump. The storyboard, the protected entry,
  // the one with an empty url and the txt file are dropped.
  auto f = formats(R"([
    {"format_id":"sb0","format_note":"Storyboard","url":"u","ext":"mhtml"},
    {"format_id":"d","has_drm":true,"url":"u","vcodec":"avc1"},
    {"format_id":"e","url":"","vcodec":"avc1"},
    {"format_id":"a","url":"u","vcodec":"none","acodec":"mp4a.40.2"},
    {"format_id":"v","url":"u","vcodec":"avc1.640028","acodec":"none","height":1080},
    {"format_id":"c","url":"u","vcodec":"vp9","acodec":"opus","height":720},
    {"format_id":"m","url":"u","ext":"m4a"},
    {"format_id":"p","url":"u","ext":"mp4"},
    {"format_id":"n","fragments":[],"vcodec":"NONE","acodec":"mp4a","video_ext":"None"},
    {"format_id":"x","url":"u","ext":"txt"}
  ])");
  std::vector<std::string> ids;
  for (const auto& x : f) ids.push_back(x.format_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "v", "c", "m", "p", "n"}));
  auto kind = [&](std::size_t i) { return std::pair(f[i].has_video, f[i].has_audio); };
  EXPECT_EQ(kind(0), std::pair(false, true));
  EXPECT_EQ(kind(1), std::pair(true, false));
  EXPECT_EQ(kind(2), std::pair(true, true));
  EXPECT_EQ(kind(3), std::pair(false, true));
  EXPECT_EQ(kind(4), std::pair(true, true));
  // The codec word none is matched in any case here, so NONE takes the picture away. The entry has
  // no url and is kept for its fragments key, even though that list is empty.
  EXPECT_EQ(kind(5), std::pair(false, true));
  EXPECT_EQ(f[5].url, "");
}

TEST(Formats, SizesAndNumbers) {
  auto f = formats(R"([
    {"url":"u","vcodec":"avc1","filesize":0,"filesize_approx":5000000},
    {"url":"u","vcodec":"avc1","tbr":1000},
    {"url":"u","vcodec":"avc1","height":2.5,"language_preference":1.5,"audio_channels":-1},
    {"url":"u","vcodec":"avc1","height":-4,"language_preference":9223372036854775808}
  ])",
                   60);
  // A filesize of 0 counts as unknown and gives way to the approximate one.
  EXPECT_EQ(f[0].size, 5'000'000u);
  // With no size at all the bitrate decides: 1000 kbit/s is 125,000 bytes a second, and 60 s of
  // that make 7,500,000.
  EXPECT_EQ(f[1].size, 7'500'000u);
  // Fractional, negative or overflowing numbers fall back to the defaults: height 0, language
  // preference -1 and two channels. The last preference in the list is one more than a signed
  // 64-bit integer holds.
  EXPECT_EQ(f[2].height, 0u);
  EXPECT_EQ(f[2].language_preference, -1);
  EXPECT_EQ(f[2].audio_channels, 2u);
  EXPECT_EQ(f[3].height, 0u);
  EXPECT_EQ(f[3].language_preference, -1);
}

TEST(Formats, LadderAndBest) {
  auto f = formats(R"([
    {"format_id":"a","url":"u","vcodec":"avc1","height":720,"fps":30},
    {"format_id":"b","url":"u","vcodec":"avc1","height":720,"fps":60},
    {"format_id":"c","url":"u","vcodec":"vp9","height":1080,"fps":60},
    {"format_id":"d","url":"u","vcodec":"avc1","height":1080,"fps":30},
    {"format_id":"z","url":"u","vcodec":"avc1","height":0}
  ])");
  // Each height appears once, highest first, and the unknown height 0 is left out while real ones
  // exist.
  EXPECT_EQ(choose_formats(f), (std::vector<std::uint32_t>{1080, 720}));
  // At equal height and codec the higher frame rate wins, but at 1080 the H.264 format at 30 fps
  // beats VP9 at 60.
  EXPECT_EQ(best_video_for_height(f, 720)->format_id, "b");
  EXPECT_EQ(best_video_for_height(f, 1080)->format_id, "d");
  EXPECT_FALSE(best_video_for_height(f, 480));
  auto zero = formats(R"([{"url":"u","vcodec":"hevc"}])");
  // When no format names a height, 0 stays as the only step, so there is still something to offer.
  EXPECT_EQ(choose_formats(zero), (std::vector<std::uint32_t>{0}));
  auto q = build_quality_choice(0, zero, 0, 100);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->label, "Видео");
  EXPECT_TRUE(q->recode);
  // An unknown picture size is estimated as 1280 by 720 at 30 fps: 2,764,800,000 pixels over 195e6
  // a second give 14.18, rounded to 14.
  EXPECT_EQ(q->recode_sec, std::round(720.0 * 1280 * 30 * 100 / 195e6));
}

TEST(Formats, Sound) {
  auto tie = formats(R"([
    {"format_id":"1","url":"u","vcodec":"none","acodec":"opus","abr":128},
    {"format_id":"2","url":"u","vcodec":"none","acodec":"opus","abr":128}
  ])");
  // Equal sound-only formats go to the later one, while the equal combined formats below go to the
  // first.
  EXPECT_EQ(best_audio_format(tie)->format_id, "2");
  auto ranked = formats(R"([
    {"format_id":"lang","url":"u","vcodec":"none","acodec":"opus","language_preference":10,"abr":50},
    {"format_id":"aac-drc","url":"u","vcodec":"none","acodec":"mp4a.40.2","abr":300},
    {"format_id":"aac","url":"u","vcodec":"none","acodec":"mp4a.40.2","abr":100},
    {"format_id":"six","url":"u","vcodec":"none","acodec":"mp4a.40.2","audio_channels":6,"abr":500}
  ])");
  // Language preference outweighs both codec and bitrate: 50 kbit/s opus wins here. Once it is
  // erased, plain stereo AAC at 100 beats the drc variant at 300 and the six-channel one at 500.
  EXPECT_EQ(best_audio_format(ranked)->format_id, "lang");
  ranked.erase(ranked.begin());
  EXPECT_EQ(best_audio_format(ranked)->format_id, "aac");
  auto combined = formats(R"([
    {"format_id":"x","url":"u","ext":"mp4","filesize":10},
    {"format_id":"y","url":"u","ext":"mp4","filesize":10}
  ])");
  EXPECT_EQ(best_audio_format(combined)->format_id, "x");
}

TEST(Formats, QualityChoiceAndLabels) {
  auto f = formats(R"([
    {"format_id":"v","url":"u","vcodec":"vp9","acodec":"none","height":1080,"width":1920,"fps":30,"filesize":1000}
  ])",
                   600);
  auto q = build_quality_choice(1080, f, 500, 600);
  ASSERT_TRUE(q);
  // The chosen sound's 500 bytes are added to the picture's 1000.
  EXPECT_EQ(q->size, 1500u);
  EXPECT_TRUE(q->recode);
  // 1920 x 1080 x 30 x 600 is 37,324,800,000 pixels; divided by 195e6 that is 191.4, rounded to
  // 191.
  EXPECT_EQ(q->recode_sec, 191.0);
  EXPECT_EQ(quality_label(2160, 3840), "4K");
  EXPECT_EQ(quality_label(4320, 7680), "8K");
  EXPECT_EQ(quality_label(720, 1280), "720p");
  // The label goes by the shorter side, so an upright video 1920 high and 1080 wide is 1080p. A
  // width of 0 is unknown and leaves the height to decide, as in the next case.
  EXPECT_EQ(quality_label(1920, 1080), "1080p");
  EXPECT_EQ(quality_label(2000, 0), "2000p");
  EXPECT_TRUE(is_storyboard_format(*json::parse(R"({"protocol":"mhtml"})")));
  EXPECT_FALSE(is_storyboard_format(*json::parse(R"([1])")));
}
