// The server library's files and manifests in-process: copy names, the download address, the
// row count, readable copies, and the manifest refresh against a loopback server whose answers
// each case sets.
#include "core/paths.h"
#include "library/cloud.h"
#include "library/fixture.h"
#include "library/manifests.h"
#include "library/server_files.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace tw::library::test {
namespace {

using namespace std::chrono_literals;

std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CopyNames, CleanedAsAFileNameCanHoldThem) {
  const std::string hundred(100, 'a');
  // 81 characters, the 80th a space: trimming the ends comes before the cut, so the cut can leave
  // a space at the end.
  const std::string space80 = std::string(79, 'b') + " c";
  struct Case {
    std::string in, want;
  };
  // Forbidden and control characters become spaces, runs of spaces shrink to one, and dots and
  // spaces go from both ends. Direction and zero-width marks are removed with nothing in their
  // place.
  const Case cases[] = {
      {"Дождь по крыше", "Дождь по крыше"},
      {"a/b:c*d?e\"f<g>h|i\\j", "a b c d e f g h i j"},
      {"  ..Wind..  ", "Wind"},
      {"...", ""},
      {"\\/:*?\"<>|", ""},
      {"tab\tnew\nline\x01 ctl", "tab new line ctl"},
      {"a\u00a0\u2003b", "a b"},       // Unicode spaces are white space
      {"x\u0085y", "x y"},             // a control character of the upper range
      {"dot. inside .", "dot. inside"},
      {hundred, std::string(80, 'a')},
      {space80, std::string(79, 'b') + " "},  // the 80th character, a space, stays
      {repeat("я", 85), repeat("я", 80)},  // characters, not bytes
      {"Rain\u202E3pm.exe", "Rain3pm.exe"},  // a direction override goes, no gap in its place
      {"\u2067Wind\u2069 \u200Bloop\uFEFF", "Wind loop"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_copy_name(c.in), c.want) << c.in;
}

TEST(ServerFiles, NamesAndKinds) {
  EXPECT_TRUE(is_server_file_name(std::string(75, 'x') + ".wav"));   // 79 bytes
  EXPECT_FALSE(is_server_file_name(std::string(76, 'x') + ".wav"));  // 80 bytes
  for (const char* bad : {".wav", "a b.wav", "a/b.wav", "a\\b.wav", "ф.wav", ""}) EXPECT_FALSE(is_server_file_name(bad)) << bad;
  for (const char* good : {"ab-c_1.mp3", "a.w", "x"}) EXPECT_TRUE(is_server_file_name(good)) << good;
  EXPECT_EQ(section_of_kind(std::string("sfx")), Section::sfx);
  for (auto k : {std::optional<std::string>("SFX"), std::optional<std::string>(), std::optional<std::string>("music")})
    EXPECT_EQ(section_of_kind(k), Section::music);
}

class Files : public Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    setenv("TW_VENDOR_URL", "http://127.0.0.1:9", 1);
  }
  fs::path root(Section s) { return *cloud_dir(s); }
  fs::path files(Section s) { return *cloud_files_dir(s); }
  void manifest(Section s, const std::string& text) { put(root(s) / std::string(manifest_name(s)), text); }
};

TEST_F(Files, DownloadAddressFromTheFirstBaseLine) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: the built-in one
  };
  // Trimming takes spaces and the carriage return, and the https scheme alone is enough to be
  // accepted. BASE needs a tab after it: with a space the line is no base line.
  const Case cases[] = {
      {"OK\nBASE\thttps://cdn.example/lib/\n", "https://cdn.example/lib/"},
      {"OK\r\nBASE\t  https://cdn.example/x/ \r\n", "https://cdn.example/x/"},
      {"OK\nBASE\thttps://\n", "https://"},
      {"OK\nBASE\thttp://cdn.example/\n", nullptr},
      {"OK\nBASE\thttp://first/\nBASE\thttps://second/\n", nullptr},  // only the first base line counts
      {"OK\nBASE https://nospace/\n", nullptr},
      {"OK\n", nullptr},
      {"OK\nBASE\thttps://bad\xff/\n", nullptr},  // not UTF-8: unreadable
  };
  for (const auto& c : cases) {
    manifest(Section::sfx, c.text);
    EXPECT_EQ(download_base(Section::sfx, root(Section::sfx)), c.want ? c.want : "http://127.0.0.1:9/cutfold_lib/sfx/") << c.text;
  }
  fs::remove(root(Section::music) / "music.txt");
  EXPECT_EQ(download_base(Section::music, root(Section::music)), "http://127.0.0.1:9/cutfold_lib/music/");
}

TEST_F(Files, RowsCountedByTheirTabs) {
  // For sfx 7 tabs are enough: a to h has 7 and counts, 1 to 9 has 8 and counts, while the BASE
  // line and the short row have one each. Music needs 21, so its row of 20 is left out.
  manifest(Section::sfx, "OK\nBASE\thttps://x/\na\tb\tc\td\te\tf\tg\th\nshort\trow\n1\t2\t3\t4\t5\t6\t7\t8\t9\n\n");
  manifest(Section::music, "OK\n" + std::string(21, '\t') + "\n" + std::string(20, '\t') + "\n");
  EXPECT_EQ(cloud_lib_state(Section::sfx).count, 2u);
  EXPECT_EQ(cloud_lib_state(Section::music).count, 1u);
  // With sfx_cloud_lib off it is the music section that is expected to be disabled; sfx stays
  // enabled.
  configure([](Config& c) { c.sfx_cloud_lib = false; });
  EXPECT_FALSE(cloud_lib_state(Section::music).enabled);
  EXPECT_TRUE(cloud_lib_state(Section::sfx).enabled);
  fs::remove(root(Section::sfx) / "manifest.txt");
  EXPECT_EQ(cloud_lib_state(Section::sfx).count, 0u);
}

TEST_F(Files, ReadableCopies) {
  // Column 1 is the file, column 3 the Russian name and column 9 the English one, which true as
  // the second argument of ensure_named_copies prefers. The copy goes into the folder named under
  // its cleaned name, with .wav added when the file has no extension.
  manifest(Section::sfx,
           "OK\nboom.wav\t1\tБум\tHits\t1\t\t\t\tBoom\nboo.wav\t1\tБу\tHits\t1\t\t\t\t   \n"
           "noext\t1\tБез\tHits\t1\t\t\t\t\ntwin.wav\t1\tДвойник\tx\t1\t\t\t\tTwin\n"
           "twin2.wav\t1\tДвойник\tx\t1\t\t\t\tTwin\ndots.wav\t1\t...\tx\t1\t\t\t\t\n");
  const fs::path f = files(Section::sfx);
  for (const char* n : {"boom.wav", "boo.wav", "noext", "twin.wav", "twin2.wav", "dots.wav", "stray.wav"})
    put(f / n, std::string("bytes of ") + n);
  EXPECT_EQ(ensure_named_copies(f / "boom.wav", true), f / "named" / "Boom.wav");
  EXPECT_EQ(ensure_named_copies(f / "boom.wav", false), f / "named" / "Бум.wav");
  EXPECT_EQ(ensure_named_copies(f / "boo.wav", true), f / "named" / "Бу.wav");  // a blank English name
  EXPECT_EQ(ensure_named_copies(f / "noext", true), f / "named" / "Без.wav");
  // Cleaning "..." leaves an empty name, so there is nothing to call a copy.
  EXPECT_EQ(ensure_named_copies(f / "dots.wav", true), std::nullopt);
  EXPECT_EQ(ensure_named_copies(f / "stray.wav", true), std::nullopt);  // no row
  // The name has a row, but the file lies outside the section's files folder.
  put(root(Section::sfx) / "elsewhere" / "boom.wav", "x");
  EXPECT_EQ(ensure_named_copies(root(Section::sfx) / "elsewhere" / "boom.wav", true), std::nullopt);
  // Two files of one cleaned name, of equal size: each its own copy, found again by identity.
  EXPECT_EQ(ensure_named_copies(f / "twin.wav", true), f / "named" / "Twin.wav");
  // Both contents are 18 bytes long and differ in the last, so size cannot tell the files apart.
  put(f / "twin2.wav", "bytes of twin.wav!");
  put(f / "twin.wav", "bytes of twin.wav?");
  EXPECT_EQ(ensure_named_copies(f / "twin2.wav", true), f / "named" / "Twin 2.wav");
  EXPECT_EQ(ensure_named_copies(f / "twin.wav", true), f / "named" / "Twin.wav");
  EXPECT_EQ(ensure_named_copies(f / "twin2.wav", true), f / "named" / "Twin 2.wav");
  struct stat a {}, b {};
  ::stat((f / "boom.wav").c_str(), &a);
  ::stat((f / "named" / "Boom.wav").c_str(), &b);
  // Equal inode numbers show a hard link: the copy takes no second set of bytes.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // Every name taken by other files: none.
  for (int k = 1; k <= 49; ++k)
    put(f / "named" / (k == 1 ? std::string("Бум.wav") : "Бум " + std::to_string(k) + ".wav"), "other " + std::to_string(k));
  // Бум.wav was made above as a link to boom.wav and could still be found by identity after a
  // write into it. Removing it makes the next line create a separate file, so all 49 names, Бум
  // and Бум 2 to Бум 49, belong to others.
  fs::remove(f / "named" / "Бум.wav");
  put(f / "named" / "Бум.wav", "someone else");
  EXPECT_EQ(ensure_named_copies(f / "boom.wav", false), std::nullopt);
}

TEST_F(Files, DownloadRefusesBeforeAnyRequest) {
  EXPECT_EQ(cloud_lib_download("a b.wav", Section::sfx).error(), "bad file");
  // A file already there is returned for its presence alone: its content is not checked and
  // nothing is fetched.
  put(files(Section::sfx) / "have.wav", "damaged");
  EXPECT_EQ(cloud_lib_download("have.wav", Section::sfx).value(), (files(Section::sfx) / "have.wav").string());
}

// A manifest server whose next answer each case sets; it records the tags it was sent.
class ManifestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body = "OK\n";
    std::string type = "text/plain";
    std::optional<std::string> etag;
  };
  ManifestServer() {
    // Runs on a thread of the server, so it shares mu_ with answer(), which the test thread calls.
    srv_.Get("/api_cutfold_lib.php", [this](const httplib::Request& r, httplib::Response& res) {
      std::lock_guard g(mu_);
      sent.push_back(r.has_header("If-None-Match") ? r.get_header_value("If-None-Match") : "-");
      res.status = next.status;
      res.set_header("Connection", "close");  // the server stops at once, no connection kept
      if (next.etag) res.set_header("ETag", *next.etag);
      if (next.status != 304) res.set_content(next.body, next.type);
    });
    // Binding comes first and on the test's own thread, so port_ is set before url() can be
    // called; the loop at the end waits until the server runs.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ManifestServer() {
    // stop() makes listen_after_bind return; without it join() would wait for ever.
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(Answer a) {
    std::lock_guard g(mu_);
    next = std::move(a);
  }
  std::vector<std::string> sent;
  Answer next;

 private:
  std::mutex mu_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

class Refresh : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // Replaces the value Files::SetUp has just set, so it must come after it. The server is a
    // member and is already running before SetUp is called.
    setenv("TW_VENDOR_URL", server.url().c_str(), 1);
  }
  fs::path manifest_file() { return root(Section::sfx) / "manifest.txt"; }
  fs::path tag_file() { return root(Section::sfx) / "manifest.etag"; }
  void refresh() { refresh_cloud_manifest(Section::sfx, root(Section::sfx)); }
  void stale() {
    // A manifest that is still fresh causes no request, so its time is moved back by 700 s.
    const auto t = fs::last_write_time(manifest_file()) - 700s;
    fs::last_write_time(manifest_file(), t);
  }
  ManifestServer server;
};

TEST_F(Refresh, TagsAndBodies) {
  // A tag file without a manifest: no If-None-Match.
  put(tag_file(), "\"old\"");
  server.answer({200, "OK\nrow\n", "text/plain", "\"v1\""});
  refresh();
  EXPECT_EQ(get(manifest_file()), "OK\nrow\n");
  EXPECT_EQ(get(tag_file()), "\"v1\"");
  // A tag with a character outside visible ASCII is not stored; the manifest is.
  stale();
  server.answer({200, "OK\nrow 2\n", "text/plain", "\"v\x7f\""});
  refresh();
  EXPECT_EQ(get(manifest_file()), "OK\nrow 2\n");
  EXPECT_EQ(get(tag_file()), "\"v1\"");
  // A body in another character set is stored as UTF-8.
  stale();
  server.answer({200, "OK\n\xc4\xee\xe6\xe4\xfc\n", "text/plain; charset=windows-1251", "\"v2\""});
  refresh();
  EXPECT_EQ(get(manifest_file()), "OK\nДождь\n");
  // A body that is not the manifest, even "O" alone: nothing.
  for (const char* body : {"O", "ok\n", "ERR\n"}) {
    stale();
    server.answer({200, body, "text/plain", "\"bad\""});
    refresh();
    EXPECT_EQ(get(manifest_file()), "OK\nДождь\n") << body;
    EXPECT_EQ(get(tag_file()), "\"v2\"") << body;
  }
  // The first request has no tag, as there was no manifest. The tag that could not be stored left
  // v1 in place, so v1 is sent twice; the three bad bodies leave v2 in place, so it is sent each
  // time.
  EXPECT_EQ(server.sent, (std::vector<std::string>{"-", "\"v1\"", "\"v1\"", "\"v2\"", "\"v2\"", "\"v2\""}));
}

TEST_F(Refresh, ATrimmedTagAndA304) {
  put(manifest_file(), "OK\nkept\n");
  put(tag_file(), "  \"t\"\n");
  stale();
  server.answer({304, "", "text/plain", std::nullopt});
  refresh();
  EXPECT_EQ(server.sent, (std::vector<std::string>{"\"t\""}));
  EXPECT_EQ(get(manifest_file()), "OK\nkept\n");
  // A 304 renews the file's time though not its contents; that is why the next refresh sends
  // nothing.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(manifest_file()), 60s);
  refresh();
  EXPECT_EQ(server.sent.size(), 1u);  // fresh again
}

}  // namespace
}  // namespace tw::library::test
