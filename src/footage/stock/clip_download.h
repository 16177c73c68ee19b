// footage_stock_dl's body: a stock clip downloaded into Documents/Tarnwick_Exports/Footage/Со
// стоков under a name made from the page's, continued from its part file ".<id>.part" when an
// earlier download broke off, and handed to the footage library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::footage {

namespace fs = std::filesystem;

// The stock folder: the default export folder's Footage/Со стоков (the configured export path
// plays no part).
fs::path stock_download_dir();

// The stem of the final file: the name trimmed, less a ".mp4" or ".MP4" ending, when that is a
// usable file name; else the id.
std::string stock_base_name(std::string_view name, const std::string& id);

// Marks a download of the id as running for the life of the value; empty when one runs already.
class StockDlBusy {
 public:
  static std::optional<StockDlBusy> take(const std::string& id);
  StockDlBusy(StockDlBusy&& o) noexcept : id_(std::move(o.id_)) { o.id_.clear(); }
  StockDlBusy(const StockDlBusy&) = delete;
  StockDlBusy& operator=(const StockDlBusy&) = delete;
  StockDlBusy& operator=(StockDlBusy&&) = delete;
  ~StockDlBusy();

 private:
  explicit StockDlBusy(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

// The final file's path, or the failure text (logged, and sent as the last footage-stock-dl).
std::expected<std::string, std::string> download_stock_clip(const std::string& id, const std::string& url,
                                                            std::string_view name, std::uint64_t size);

}  // namespace tw::footage
