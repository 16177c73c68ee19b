/*
 * Turns a window's pixels into text for the page, and the user's message into a JSON post. A
 * capture passes through the desktop, window_bmp and base64 and is returned without being stored;
 * a screenshot comes back only as a field of Feedback, so the two paths share no state. Sending
 * chooses the e-mail, composes the message and judges success by the reply's body.
 */
#include "account/feedback.h"

#include "account/token.h"
#include "account/vendor_post.h"
#include "core/app.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/text.h"
#include "core/vendor.h"
#include "platform/openssl_api.h"
#include "platform/sysinfo.h"

#include <fmt/format.h>

namespace tw::account {

using namespace std::chrono_literals;

std::string window_bmp(const WindowPicture& p) {
  const std::size_t w = std::size_t(std::max(p.width, 0)), h = std::size_t(std::max(p.height, 0));
  // Rounds a row up to a multiple of 4 bytes: 5 pixels take 15 bytes and get a stride of 16, while
  // 4 pixels take 12 and stay at 12.
  const std::size_t stride = (3 * w + 3) & ~std::size_t(3);
  // The pixels start after 54 bytes: the 14-byte file header and the 40-byte info header.
  const std::size_t size = 54 + stride * h;
  std::string out(size, '\0');
  // Writes the lowest byte first, as BMP requires: 54 in four bytes becomes 36 00 00 00 in
  // hexadecimal.
  auto put = [&out](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<std::uint32_t>(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(p.width), 4);
  put(22, static_cast<std::uint32_t>(-p.height), 4);
  put(26, 1, 2);
  // One plane, then 24 bits per pixel. The header fields not written stay zero, and a zero
  // compression field means plain pixels.
  put(28, 24, 2);
  // With too few pixel bytes the result is a black picture of the right size, and nothing is read
  // past the buffer.
  if (p.rgb.size() < 3 * w * h) return out;
  const std::uint8_t* in = p.rgb.data();
  // The input has no row padding, so its pointer runs straight on while each output row starts at
  // its own stride.
  for (std::size_t y = 0; y < h; ++y) {
    char* row = out.data() + 54 + y * stride;
    for (std::size_t x = 0; x < w; ++x, in += 3) {
      row[3 * x] = static_cast<char>(in[2]);
      row[3 * x + 1] = static_cast<char>(in[1]);
      row[3 * x + 2] = static_cast<char>(in[0]);
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // Also writes a closing zero byte that the returned length leaves out; it falls on the string's
  // own terminator.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? std::size_t(n) : 0);
  return out;
}

std::expected<std::string, std::string> capture_window(const std::string& label) {
  if (!app() || !app()->window(label)) return std::unexpected(fmt::format("no window `{}`", label));
  auto pic = TW_TRY(desktop().capture_window(label));
  if (pic.width <= 0 || pic.height <= 0) return std::unexpected(std::string("окно свёрнуто"));
  // Stricter than window_bmp's check, so a wrong size is reported here and not sent on as a black
  // picture. Both sides are widened before multiplying, which keeps the product out of int range
  // limits.
  if (pic.rgb.size() != std::size_t(pic.width) * std::size_t(pic.height) * 3)
    return std::unexpected(std::string("не удалось снять окно"));
  return base64(window_bmp(pic));
}

std::string compose_feedback_message(const Feedback& f, std::string_view version, std::string_view os) {
  std::string info = fmt::format("Corvel {} · {}", version, os);
  if (f.context && !text::is_blank(*f.context)) info += " · " + *f.context;
  return fmt::format("{}\n\n— {}{}", text::trim_white_space(f.message), info,
                     f.screenshot ? " · снимок окна приложен" : "");
}

std::expected<void, std::string> send_feedback(const Feedback& f) {
  if (text::is_blank(f.topic) || text::is_blank(f.message))
    return std::unexpected(std::string("Заполните тему и сообщение"));
  const auto cfg = current_config();
  // The signed-in account's address wins; the one from the form counts only when the config has
  // none or a blank one.
  const bool account_mail = cfg->user_email && !text::is_blank(*cfg->user_email);
  const std::string email = account_mail ? *cfg->user_email : f.email.value_or("");
  const std::string os = platform::system_product_name();
  json::object body;
  body["topic"] = f.topic;
  body["message"] = compose_feedback_message(f, kAppVersion, os);
  body["email"] = email;
  body["token"] = read_auth_token();
  // Absent optional fields go out as empty strings, so the object has the same nine keys every
  // time.
  body["kind"] = f.kind.value_or("");
  body["version"] = kAppVersion;
  body["os"] = os;
  body["context"] = f.context.value_or("");
  body["screenshot"] = f.screenshot.value_or("");
  auto r = post(client_of(5s, 30s), vendor::kFeedbackPath, "application/json", json::write(body));
  if (!r) return std::unexpected(std::string("Нет связи с сервером. Проверьте интернет."));
  // The answer counts whatever its status.
  auto answer = TW_TRY(json::parse_strict(r->body));
  const auto* o = answer.v.if_object();
  const auto* ok = o ? o->if_contains("success") : nullptr;
  // Only a JSON true counts: 1 or "true" is a failure, and so is an answer that is not an object.
  if (ok && ok->is_bool() && ok->as_bool()) return {};
  const auto* err = o ? o->if_contains("error") : nullptr;
  if (err && err->is_string()) return std::unexpected(std::string(err->as_string()));
  return std::unexpected(std::string("Не удалось отправить сообщение"));
}

}  // namespace tw::account
