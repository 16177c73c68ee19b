// The link downloader's pure texts: failure classes, details and replies, links and keys, and
// the queue file's strict reading.
#include "core/json.h"
#include "linkdl/failures.h"
#include "linkdl/links.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tw::linkdl;
namespace json = tw::json;

using Lines = std::vector<std::string>;

// The answer comes in two steps: the choice of lines to search, then the first class in the table
// with a pattern in one of them. An empty list ends as "unknown".
TEST(Classify, OrderOfGroupsAndSelectionOfLines) {
  struct Case {
    Lines lines;
    std::string cls;
  } cases[] = {
      {{}, "unknown"},
      // Error lines decide; a warning's pattern does not count beside them.
      {{"WARNING: read timed out", "ERROR: Private video"}, "private"},
      // Without error lines every line is searched.
      {{"WARNING: read timed out"}, "network"},
      // "Err" in other letter cases is no error line, but patterns match in any case.
      {{"err something", "Error: x", "WARNING: PRIVATE VIDEO"}, "private"},
      {{"ERR Disk Full"}, "disk"},
      // The table's order, not the lines' order.
      {{"ERROR: private video", "ERROR: HTTP Error 429: Too Many Requests"}, "bot"},
      {{"ERROR: HTTP Error 503"}, "network"},
      {{"ERROR: HTTP Error 404: Not Found"}, "unavailable"},
      {{"ERROR: Video not available in your country"}, "geo"},
      {{"ERROR: the widevine-drmx stream"}, "drm"},
      {{"ERROR: Мёртвое ВИДЕО 18+"}, "age"},
  };
  // The rows have no names, so a failure prints only the number of lines in the case.
  for (const auto& c : cases) EXPECT_EQ(classify_downloader_error(c.lines), c.cls) << c.lines.size();
}

// A line is chosen first, then cut down to its plain words. Links, paths, mail addresses,
// non-ASCII words and words with long digit runs go, while the three digits of "(429:)" stay. The
// text is cut at 80 characters and trimmed again: 79 letters, a space and "b" end as the 79
// letters.
TEST(Detail, CleanedToPlainShortWords) {
  struct Case {
    std::string out, why;
  } cases[] = {
      {"", ""},
      {"  \n \r\n", ""},
      {"ERROR:", ""},
      {"ошибка загрузки", ""},
      {"ERROR: [x] failed (429:) at https://a.b/c /tmp/x C:\\v me@host.org in 2024 id9876, ok",
       "[x] failed (429:) at in ok"},
      {"first line\nWARNING: later\r\n", "WARNING: later"},
      {"ERROR: one\nERROR: two ERROR: three\nlast", "three"},
      {"ERROR:  «тест» plain", "plain"},
      {"ERROR: " + std::string(200, 'a'), std::string(80, 'a')},
      {"ERROR: " + std::string(79, 'a') + " b", std::string(79, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(downloader_error_text(c.out), c.why) << c.out;
}

// Class names are matched exactly, so "Bot" gets the same general text as an empty class.
TEST(Messages, ClassesSiteAndReply) {
  EXPECT_EQ(linkdl_error_message("slow", ""), "Похоже, ютуб замедлен — включите VPN и нажмите «Повторить»");
  EXPECT_EQ(linkdl_error_message("slow", "YouTube"), linkdl_error_message("slow", ""));
  // Only an empty site or the exact spelling "YouTube" selects the YouTube wording; "youtube"
  // counts as another site.
  EXPECT_EQ(linkdl_error_message("slow", "youtube"),
            "Сайт отдаёт видео очень медленно — попробуйте включить VPN и нажмите «Повторить»");
  EXPECT_EQ(linkdl_error_message("Bot", ""), "Не получилось скачать — попробуйте ещё раз");
  EXPECT_EQ(linkdl_error_message("", ""), "Не получилось скачать — попробуйте ещё раз");
  EXPECT_EQ(linkdl_error_message("gone", ""), "Разбор ссылки устарел — вставьте ссылку ещё раз");

  // The reply is compared as whole text, so the order of its keys is fixed too. The detail has
  // lost its seven-digit number.
  EXPECT_EQ(linkdl_error_reply({"ERROR: odd 1234567 thing", "unknown"}),
            R"({"err":"unknown","err_text":"Не получилось скачать — попробуйте ещё раз","why":"odd thing"})");
  // A class with its own message leaves the detail empty, but the key stays in the reply.
  EXPECT_EQ(linkdl_error_reply({"ERROR: long detail that is never shown", "private"}),
            R"({"err":"private","err_text":"Это закрытое видео — скачать его может только владелец","why":""})");
}

// The last line opening with "ERROR" or "ERR" in capitals wins, even with other lines after it.
// Without one the last line is taken, and an empty list gives an empty string.
TEST(LastErrorLine, Choice) {
  EXPECT_EQ(last_error_line({"a", "ERROR: x", "b"}), "ERROR: x");
  EXPECT_EQ(last_error_line({"ERR boom", "c"}), "ERR boom");
  EXPECT_EQ(last_error_line({"error: x", "y"}), "y");
  EXPECT_EQ(last_error_line({}), "");
}

TEST(Links, Validation) {
  struct Case {
    std::string in;
    // No value means the link is refused. An accepted link may differ from its input: white space
    // is trimmed and a missing scheme becomes https.
    std::optional<std::string> out;
  } cases[] = {
      {"  https://youtu.be/abc \n", "https://youtu.be/abc"},
      {"vk.com/video1", "https://vk.com/video1"},
      {"-vk.com/video1", std::nullopt},
      {"localhost/x", std::nullopt},
      {"http://localhost:8080/v", "http://localhost:8080/v"},
      {"https://a b.com/", std::nullopt},
      {"https://a.com/\x01", std::nullopt},
      {"ftp://files.example.org/a", std::nullopt},
      {"HTTPS://example.org/a", std::nullopt},
      {"https://host/a", std::nullopt},
      {"", std::nullopt},
      {"https://a.com/" + std::string(4096 - 14, 'x'), "https://a.com/" + std::string(4096 - 14, 'x')},
      {"https://a.com/" + std::string(4097 - 14, 'x'), std::nullopt},
  };
  // Cut to 40 characters, so that the two cases at the length limit of 4096 do not flood the
  // output.
  for (const auto& c : cases) EXPECT_EQ(validate_video_url(c.in), c.out) << c.in.substr(0, 40);
}

TEST(Links, KeysHostsAndSites) {
  // The key is the first 16 hex digits of the SHA-256 of the text, here the well-known test value
  // for "abc".
  EXPECT_EQ(link_key("abc"), "ba7816bf8f01cfea");
  // The text is not normalized before hashing, so a slash at the end makes another key.
  EXPECT_NE(link_key("https://a.com/v"), link_key("https://a.com/v/"));
  EXPECT_EQ(normalize_link_url("https://www.www.Example.com:8080/x"), "example.com");
  EXPECT_EQ(normalize_link_url("not a url"), "");
  EXPECT_EQ(site_key("https://www.b.c/x"), "b.c");
  EXPECT_EQ(site_key("https://m.b.c/x"), "b.c");
  EXPECT_EQ(site_key("http://localhost/x"), "localhost");
  // The key is just the last two labels of the host, so a.b.co.uk gives co.uk.
  EXPECT_EQ(site_key("https://a.b.co.uk/"), "co.uk");
  EXPECT_EQ(site_key("nothing"), "");
}

TEST(Sites, ExtractorKeysAndHosts) {
  // A null key leaves "extractor_key" out of the object altogether.
  auto info = [](const char* key) {
    json::object o;
    if (key) o["extractor_key"] = key;
    return json::value(o);
  };
  EXPECT_EQ(site_name(info("YoutubeTab"), "https://x.org/"), "YouTube");
  EXPECT_EQ(site_name(info("youtube"), "https://x.org/"), "YouTube");
  EXPECT_EQ(site_name(info("VKPlay"), "https://x.org/"), "VK");
  EXPECT_EQ(site_name(info("Generic"), "https://www.clips.example.org/a"), "clips.example.org");
  EXPECT_EQ(site_name(info(nullptr), "nothing"), "");
  EXPECT_EQ(site_name(info("CamelCase"), "https://x.org/"), "CamelCase");
}

// Absent keys take their defaults and unknown ones are skipped, but one bad value refuses the
// whole file.
TEST(QueueFile, StrictReading) {
  auto ok = read_linkdl_state(R"({})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dir, "");
  EXPECT_EQ(ok->upd, 0u);
  EXPECT_TRUE(ok->items.empty());

  // A whole number is accepted for the fractional duration, and null in "from" reads the same as
  // the absent "to".
  auto item = read_linkdl_state(R"({"items":[{"duration":600,"from":null,"extra":1}],"other":2})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->items[0].duration, 600.0);
  EXPECT_FALSE(item->items[0].from);
  EXPECT_FALSE(item->items[0].to);
  EXPECT_FALSE(is_final_state(item->items[0].state));
  // Written back with every key, unknown ones dropped.
  std::string back = json::to_text(item->items[0]);
  EXPECT_EQ(json::parse(back)->as_object().size(), 28u);
  EXPECT_EQ(back.find("extra"), std::string::npos);

  // Each text breaks one rule: 600.0 is no integer, 4294967296 is one more than 32 bits hold, a
  // key may not come twice, and nothing may follow the object. Null is refused for "pct" although
  // "from" takes it.
  for (const char* bad : {R"({"items":[{"pct":"0.5"}]})", R"({"items":[{"got":600.0}]})",
                          R"({"items":[{"title":null}]})", R"({"items":[{"quality":4294967296}]})",
                          R"({"upd":-1})", R"({"dir":"a","dir":"b"})", R"({"items":[{"pct":null}]})", "{} x"})
    EXPECT_FALSE(read_linkdl_state(bad)) << bad;
}
