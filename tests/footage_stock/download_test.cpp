// One stock clip's transfer against a local server: with the clip's size known, a body that ends
// short of it is continued with a range until the server says it is whole, and a body or an
// announced length past it is not the clip (nothing kept); a part that filled the disk is removed; a link at
// the part's name is never written through.
#include "footage/stock/download.h"

#include "support/files.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tw::footage;

constexpr std::size_t kClip = 1 << 20;
constexpr std::size_t kShort = 300 << 10;

struct StockTransfer : ::testing::Test {
  tw::test::TempDir dir{"tw-stock-dl"};
  std::string clip;
  httplib::Server srv;
  int port = 0;
  std::thread th;

  void SetUp() override {
    for (std::size_t i = 0; i < kClip; ++i) clip += static_cast<char>((i * 7919) >> 3);
    srv.Get("/clip", [this](const httplib::Request&, httplib::Response& res) { res.set_content(clip, "video/mp4"); });
    // No length, and the body ends at 300 KiB of the clip (the page's size is the stock site's
    // figure, not this file's). A range from that end on is answered as the route's tail says:
    // 416 with the length, 416 without a Content-Range, an empty 206, or (for /cut, a body that
    // broke off) the rest.
    for (const char* tail : {"/short", "/short416", "/short206", "/cut"}) {
      const std::string route = tail;
      srv.Get(tail, [this, route](const httplib::Request& req, httplib::Response& res) {
        const std::size_t from = from_range(req);
        const std::size_t end = route == "/cut" ? (from == 0 ? kShort : clip.size()) : kShort;
        if (from >= end && route == "/short416") {
          res.status = 416;
          return;
        }
        if (from >= end && route == "/short") {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(end));
          return;
        }
        if (from > 0) {
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(clip.size() - 1) + "/*");
        }
        res.set_chunked_content_provider("video/mp4", [this, from, end](std::size_t at, httplib::DataSink& sink) {
          if (from + at >= end) {
            sink.done();
            return true;
          }
          return sink.write(clip.data() + from + at, std::min<std::size_t>(64 << 10, end - from - at));
        });
      });
    }
    // A body that never ends.
    srv.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("video/mp4", [](std::size_t, httplib::DataSink& sink) {
        static const std::string zeros(64 << 10, '\0');
        return sink.write(zeros.data(), zeros.size());
      });
    });
    // A length fifty times the clip's, announced.
    srv.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{50} << 20, "video/mp4", [](std::size_t, std::size_t n, httplib::DataSink& sink) {
        static const std::string zeros(64 << 10, '\0');
        return sink.write(zeros.data(), std::min(n, zeros.size()));
      });
    });
    srv.set_keep_alive_max_count(1);  // no connection left open for the client to keep
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    for (int i = 0; i < 2000 && !srv.is_running(); ++i) std::this_thread::sleep_for(5ms);
  }
  void TearDown() override {
    srv.stop();
    th.join();
  }
  // Where a "bytes=N-" range begins (0 without one).
  static std::size_t from_range(const httplib::Request& req) {
    const std::string r = req.get_header_value("Range");
    return r.starts_with("bytes=") ? std::stoul(r.substr(6)) : 0;
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::expected<std::uint64_t, StockDlError> fetch(const char* path, const fs::path& part, std::uint64_t size) const {
    return download_stock_file(url(path), part, StockRoad::vendor, {}, size);
  }
};

TEST_F(StockTransfer, TheClipsSizeBoundsTheBody) {
  const fs::path part = dir.root / ".px1.part";
  // A body without a length that ends short of the page's size is asked about with a range.
  struct Tail {
    const char* what;
    const char* path;
    std::size_t whole;
  };
  for (const Tail& t : {Tail{"a 416 at the part's length", "/short", kShort},
                        Tail{"a 416 without a length after a body without one", "/short416", kShort},
                        Tail{"a 206 that adds nothing", "/short206", kShort},
                        Tail{"a body that broke off: the rest", "/cut", kClip}}) {
    fs::remove(part);
    auto r = fetch(t.path, part, kClip);
    ASSERT_TRUE(r) << t.what << ": " << r.error().message;
    EXPECT_EQ(*r, t.whole) << t.what;
    EXPECT_EQ(tw::test::get(part), clip.substr(0, t.whole)) << t.what;
  }

  struct C {
    const char* what;
    const char* path;
    bool nothing;
  };
  for (const C& c : {C{"a body past the clip", "/endless", false}, C{"a length past the clip", "/announced", true}}) {
    fs::remove(part);
    auto r = fetch(c.path, part, kClip);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, kStockLarger) << c.what;
    EXPECT_EQ(r.error().nothing_received, c.nothing) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << c.what << ": nothing of it kept";
  }

  // Without a size the body is the file, as long as it is.
  fs::remove(part);
  auto r = fetch("/short", part, 0);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, kShort);
}

TEST_F(StockTransfer, APartThatFillsTheDiskGoes) {
  const fs::path part = dir.root / ".px2.part";
  std::expected<std::uint64_t, StockDlError> r;
  {
    tw::test::FileSizeLimit full(kShort);
    r = fetch("/endless", part, 0);
  }
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().nothing_received);
  EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << "the disk is not left full";
}

TEST_F(StockTransfer, ALinkAtThePartsNameIsNotWrittenThrough) {
  const fs::path outside = dir.root / "outside.mp4";
  tw::test::put(outside, "precious");
  fs::create_directory(dir.root / "Со стоков");
  const fs::path part = dir.root / "Со стоков" / ".px3.part";
  fs::create_symlink(outside, part);
  auto r = fetch("/clip", part, kClip);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tw::test::get(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(part));
  EXPECT_EQ(tw::test::get(part), clip);
}

}  // namespace
