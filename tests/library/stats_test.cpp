/*
 * Drives the usage statistics from both ends: events and impressions change scores in an in-memory
 * store, and the file functions load and rewrite that store as JSON. The tests pass the current
 * time in as an argument, so expected values can be worked out by hand. A stored score fades when
 * the next event on its key arrives, while ordering uses a separate value computed by
 * decayed_score at comparison time. The file tests go through a callback whose result decides
 * whether the store is written back.
 */
#include "library/stats.h"

#include "fixture.h"

#include <cmath>

namespace tw::library {
namespace {

using test::get;
using test::put;
// Times are whole seconds, so n * kDay moves a use by n days.
constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kNow = 1'700'000'000;

TEST(Stats, EventsAddTheirWeightToTheFadedScore) {
  SfxStatsDB db;
  record_event(db, "hits/boom.wav", "hover", {}, {}, kNow);
  EXPECT_EQ(db.stats["hits/boom.wav"], (SfxStatEntry{1.0, kNow, "sound"}));
  // 14 days at the default decay of 14 give a factor of exp(-14/14) = 0.36788. The old 1.0 is
  // faded before the weight 1.0 is added, giving about 1.36788; adding first would give 0.73576.
  record_event(db, "hits/boom.wav", "hover", {}, {}, kNow + 14 * kDay);
  EXPECT_DOUBLE_EQ(db.stats["hits/boom.wav"].score, std::exp(-1.0) + 1.0);

  // Decay 0 or below fades as 14 days; another word only fades and stamps the time.
  db.ai_config.decay_days = -2;
  record_event(db, "a", "drag", {}, {}, kNow);
  // The drag left 8.0. This word adds no weight, yet the fade is applied and the time moves on, so
  // the score ends near 2.943.
  record_event(db, "a", "unknown_word", {}, {}, kNow + 14 * kDay);
  EXPECT_DOUBLE_EQ(db.stats["a"].score, 8.0 * std::exp(-1.0));
  EXPECT_EQ(db.stats["a"].last_used, kNow + 14 * kDay);

  // A score never rises above 10000; a clock before the last use does not fade.
  db.ai_config.favorite = 9000;
  record_event(db, "fav", "favorite", {}, {}, kNow);
  // The clock has gone back a day: without a fade 9000 + 9000 = 18000 is cut to the ceiling, and
  // last_used still takes the earlier time.
  record_event(db, "fav", "favorite", {}, {}, kNow - kDay);
  EXPECT_EQ(db.stats["fav"].score, 10000.0);
  EXPECT_EQ(db.stats["fav"].last_used, kNow - kDay);
}

TEST(Stats, LegacyEntriesAndTypes) {
  SfxStatsDB db;
  db.stats["Гром"] = {5.0, kNow, "sound"};
  db.stats["Glow"] = {7.0, kNow, "effect"};
  // The last name is the older key of the same sound. The new key has no entry yet, so it starts
  // from that key's 5.0 and adds 2.0 for play_short; equal times mean no fade.
  record_event(db, "hits/гром.wav", "play_short", {}, std::string("Гром"), kNow);
  EXPECT_DOUBLE_EQ(db.stats["hits/гром.wav"].score, 7.0);  // carried over, then the weight
  // The older entry is copied from, not moved.
  EXPECT_TRUE(db.stats.contains("Гром"));
  // Carrying over the 7.0 would have given 8.0.
  record_event(db, "glow.wav", "hover", {}, std::string("Glow"), kNow);
  EXPECT_DOUBLE_EQ(db.stats["glow.wav"].score, 1.0);  // an effect's entry is not carried over

  record_event(db, "glow.wav", "apply", std::string("effect"), {}, kNow);
  EXPECT_EQ(db.stats["glow.wav"].type, "effect");  // a sound entry takes the item type
  record_event(db, "Glow", "hover", std::string("other"), {}, kNow);
  EXPECT_EQ(db.stats["Glow"].type, "effect");  // any other type stays
}

TEST(Stats, ImpressionsDampKnownEntriesOnly) {
  SfxStatsDB db;
  EXPECT_FALSE(record_impressions(db, {"x"}));
  db.stats["a"] = {10.0, kNow};
  // The result says whether a score changed. A repeated key is damped once per occurrence: 10.0 to
  // 9.7 to 9.409. The time stays as it was, so being shown does not count as a use.
  EXPECT_TRUE(record_impressions(db, {"a", "a", "missing"}));
  EXPECT_DOUBLE_EQ(db.stats["a"].score, 10.0 * 0.97 * 0.97);
  EXPECT_EQ(db.stats["a"].last_used, kNow);
  db.ai_config.impression = -100;
  record_impressions(db, {"a"});
  EXPECT_EQ(db.stats["a"].score, 0.0);  // never below 0
  // The score already sits at 0, so nothing changes and the answer is false.
  EXPECT_FALSE(record_impressions(db, {"a"}));
}

TEST(Stats, UseOrderWorkedValues) {
  struct C {
    double score;
    std::uint64_t days_ago;
    double faded;
  };
  // The value is ln(1 + score) * exp(-days / decay). For score 10 used 14 days ago: ln 11 =
  // 2.39790, times 0.36788, is 0.88214. The logarithm keeps a heavily used old sound from
  // outranking fresh ones: 20 from 30 days ago falls below 1 from today.
  for (const C& c : std::vector<C>{{10, 14, 0.88214}, {2, 0, 1.09861}, {5, 7, 1.08676}, {20, 30, 0.35718}, {1, 0, 0.69315}})
    EXPECT_NEAR(decayed_score(c.score, kNow - c.days_ago * kDay, kNow, 14), c.faded, 5e-6) << c.score;
  EXPECT_DOUBLE_EQ(decayed_score(10, kNow - kDay, kNow, 0), decayed_score(10, kNow - kDay, kNow, 14));
  EXPECT_DOUBLE_EQ(decayed_score(1, kNow + kDay, kNow, 14), std::log(2.0));  // no boost from the future
  EXPECT_EQ(decayed_score(-4, kNow, kNow, 14), 0.0);
  EXPECT_EQ(decayed_score(std::nan(""), kNow, kNow, 14), 0.0);
  // A score equal on decay is placed by its later use, then by the name.
  EXPECT_LT(frecency_compare(0, 5, "b", 0, 0, "a", kNow, 14), 0);
  // A negative result places the first item earlier. Here score and time tie, so the name decides
  // and "b" comes after "A".
  EXPECT_GT(frecency_compare(0, 0, "b", 0, 0, "A", kNow, 14), 0);
  // Names that differ only in letter case compare as equal, so this order alone does not separate
  // them.
  EXPECT_EQ(frecency_compare(0, 0, "alpha", 0, 0, "Alpha", kNow, 14), 0);
}

TEST(Stats, NameOrderComparesLowerCasedBytes) {
  // The comparison is a strict less-than: names equal after lower-casing give false both ways, as
  // std::sort requires.
  EXPECT_FALSE(cmp_names_ci("alpha", "Alpha"));
  EXPECT_FALSE(cmp_names_ci("Alpha", "alpha"));
  EXPECT_TRUE(cmp_names_ci("alpha", "Zeta"));
  EXPECT_TRUE(cmp_names_ci("ab", "abc"));
  EXPECT_FALSE(cmp_names_ci("Ёлка", "ёлка"));
  EXPECT_TRUE(cmp_names_ci("яблоко", "ёлка"));  // ё (D1 91) after я (D1 8F)
  EXPECT_TRUE(cmp_names_ci("елка", "яблоко"));
}

class StatsFile : public test::Home {
 protected:
  fs::path file() const { return data() / "sfx_stats.json"; }
};

TEST_F(StatsFile, ReadingRules) {
  // The second "a" replaces the first as a whole: its missing type falls back to "sound" instead
  // of keeping "effect". The unknown "x" is ignored, and the weights may leave out impression.
  put(file(), R"({"stats":{"a":{"score":2.5,"last_used":10,"type":"effect"},"a":{"score":4,"last_used":11}},)"
              R"("ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":8,"favorite":20,"apply":15,"copy":10,"decay_days":7},"x":1})");
  auto s = load_sfx_stats(file());
  ASSERT_EQ(s->stats.size(), 1u);
  EXPECT_EQ(s->stats.at("a"), (SfxStatEntry{4, 11, "sound"}));  // a repeated key: the later entry
  EXPECT_EQ(s->ai_config.decay_days, 7);
  EXPECT_EQ(s->ai_config.impression, 0);

  // One bad value rejects the whole document, weights included. A key may repeat among the entries
  // of stats, but not among an entry's fields or at the top level.
  for (const char* bad : {R"({"stats":{"a":{"score":1,"last_used":1.5}}})",
                          R"({"stats":{"a":{"score":1,"last_used":-1}}})",
                          R"({"stats":{"a":{"score":1}}})",
                          R"({"stats":{"a":{"score":1,"last_used":1,"score":2}}})",
                          R"({"stats":{},"stats":{}})",
                          R"({"ai_config":{}})",
                          R"({"stats":{"a":{"score":1,"last_used":1}},"ai_config":{"hover":1}})",
                          R"({"stats":{}} x)"}) {
    put(file(), bad);
    auto r = load_sfx_stats(file());
    EXPECT_TRUE(r->stats.empty()) << bad;
    EXPECT_EQ(r->ai_config, default_weights()) << bad;
    // The unusable file is kept aside, never written over.
    EXPECT_FALSE(fs::exists(file())) << bad;
    EXPECT_EQ(get(data() / "sfx_stats.json.bad"), bad);
    // Cleared so that the next round checks its own set-aside file.
    fs::remove(data() / "sfx_stats.json.bad");
  }
}

TEST_F(StatsFile, WrittenWholeAndCompact) {
  ASSERT_TRUE(update_sfx_stats(file(), [](SfxStatsDB& db) {
    record_event(db, "k", "drag", {}, {}, kNow);
    // True asks for the store to be written.
    return true;
  }));
  // Weights and scores keep a fraction even when whole, last_used is an integer, and the weights
  // are written out in full though the update did not touch them.
  EXPECT_EQ(get(file()), R"({"stats":{"k":{"score":8.0,"last_used":1700000000,"type":"sound"}},)"
                         R"("ai_config":{"hover":1.0,"play_short":2.0,"play_long":3.0,"drag":8.0,"favorite":20.0,)"
                         R"("apply":15.0,"copy":10.0,"decay_days":14.0,"impression":0.0}})");
  // A change that changes nothing writes nothing; one that overflows keeps a number in the file.
  auto before = fs::last_write_time(file());
  // The callback returns false here, which skips the write but still counts as success.
  ASSERT_TRUE(update_sfx_stats(file(), [](SfxStatsDB& db) { return record_impressions(db, {"none"}); }));
  EXPECT_EQ(fs::last_write_time(file()), before);
  ASSERT_TRUE(update_sfx_stats(file(), [](SfxStatsDB& db) {
    // Two such drags at the same time would sum to minus infinity, which JSON cannot hold, and a
    // file that fails to load would lose the other entries too.
    db.ai_config.drag = -1.7e308;
    record_event(db, "k", "drag", {}, {}, kNow);
    record_event(db, "k", "drag", {}, {}, kNow);
    return true;
  }));
  auto back = load_sfx_stats(file());
  EXPECT_EQ(back->stats.size(), 1u);
  EXPECT_TRUE(std::isfinite(back->stats.at("k").score));
}

}  // namespace
}  // namespace tw::library
