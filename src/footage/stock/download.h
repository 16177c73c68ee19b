// One stock clip moved from a link into a part file: the only transfer of the stock feature.
// A part file that holds bytes is continued with a byte range, a web page that comes instead of a
// video is refused, the end is checked against the length the server gave, and every failure is
// a short Russian text for the user.
//
//   auto r = download_stock_file(url, dir / ".px1.part", true, [](std::uint64_t got, std::uint64_t total) {});
//   if (!r) log(r.error().message);  // r.error().nothing_received: no body byte came in this attempt
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tw::footage {

namespace fs = std::filesystem;

struct StockDlError {
  std::string message;          // one of the texts below, or the system's own
  bool nothing_received = true;  // the attempt ended before any byte of a body was written
};

inline constexpr std::string_view kStockNoNet = "Нет связи — проверьте интернет";
inline constexpr std::string_view kStockHtml = "Сток отдал страницу вместо файла";
inline constexpr std::string_view kStockBroke = "Связь оборвалась — попробуйте ещё раз";
inline constexpr std::string_view kStockShort = "Файл скачался не целиком";
inline constexpr std::string_view kStockLarger = "Файл больше, чем указал сток";
// Followed by the status and ")".
inline constexpr std::string_view kStockStatus = "Сток не отдал файл (";

// Bytes in the part file so far, and the expected final size (0 when unknown). Called after every
// block written.
using StockProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;

// The two roads of a stock file: straight from the CDN, or as the vendor's server gave the link.
enum class StockRoad { direct, vendor };

// Downloads `link` into `part` on the road given; the part file's bytes at the end, or why not.
// Blocks for the whole transfer. The part is reached through its folder: anything at its name
// but a plain file of the user's (a link, a FIFO) is replaced by a new one. With the clip's
// `size` known (0: not), an announced length or a body beyond it (and a small margin) is not the
// clip ("Файл больше, чем указал сток"). The size is only the stock site's figure: a body that
// ends short of it is continued with a range, and a 416 at the part's length or a 206 that adds
// nothing says the file is whole. A part file is kept for the next attempt (one that cannot be
// continued is emptied and started again), unless the disk had no room for it or it grew past
// the clip: then it is removed.
std::expected<std::uint64_t, StockDlError> download_stock_file(const std::string& link, const fs::path& part,
                                                               StockRoad road, const StockProgress& progress,
                                                               std::uint64_t size = 0);

// The progress of a download command as footage-stock-dl events: at most one every 200 ms (the
// first at once), with `size` standing in for an unknown total.
class StockDlProgress {
 public:
  StockDlProgress(std::string id, std::uint64_t size);
  void operator()(std::uint64_t got, std::uint64_t total);

 private:
  std::string id_;
  std::uint64_t size_;
  std::chrono::steady_clock::time_point last_;
};

// The last event of a download: success (got = total = bytes, err empty) or failure (got 0, total
// the page's size, err the text).
void emit_stock_dl_end(const std::string& id, std::uint64_t got, std::uint64_t total, const std::string& err);

}  // namespace tw::footage
