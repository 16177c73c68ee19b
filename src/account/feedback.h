// Feedback to the vendor with a picture of the window: the picture as a BMP file in base64 (the
// page makes a small JPEG of it), and the message posted as JSON to /api_main_feedback.php with
// the account, the version and the system's name. Nothing is logged or kept.
#pragma once

#include "core/desktop.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// An uncompressed 24-bit BMP of the picture: rows from the top (a negative height), blue, green,
// red, each row padded with zero bytes to a multiple of 4.
std::string window_bmp(const WindowPicture& p);

// Standard base64 ("+/", "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// The calling window's picture as the base64 of its BMP; "окно свёрнуто" for a minimised or
// hidden window, "не удалось снять окно" when it cannot be drawn.
std::expected<std::string, std::string> capture_window(const std::string& label);

struct Feedback {
  std::string topic;
  std::string message;
  std::optional<std::string> email;
  std::optional<std::string> kind;
  std::optional<std::string> context;
  std::optional<std::string> screenshot;  // the page's JPEG data address
};

// The message as sent: the text trimmed, "\n\n— ", then "Corvel <version> · <system>" with the
// context when it is not blank, and " · снимок окна приложен" when a picture goes with it.
std::string compose_feedback_message(const Feedback& f, std::string_view version, std::string_view os);

// Sends it; fails with the server's "error" text, or a text of the program's.
std::expected<void, std::string> send_feedback(const Feedback& f);

}  // namespace tw::account
