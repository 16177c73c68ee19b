#include "commands/reply.h"

#include <cassert>

namespace tw::cmd {

Reply Reply::json_text(std::string text) { return json_text(std::make_shared<const std::string>(std::move(text))); }

Reply Reply::json_text(std::shared_ptr<const std::string> text) {
  assert(text && json::parse_strict(*text) && "a reply's text must be one JSON value");
  Reply r;
  r.text_ = std::move(text);
  return r;
}

json::value Reply::value() const {
  if (!text_) return v_;
  auto parsed = json::parse_strict(*text_);
  return parsed ? std::move(parsed->v) : json::value(nullptr);
}

void Reply::write(json::Writer& w) const {
  if (text_) w.raw(*text_);
  else w.val(v_);
}

std::string Reply::to_json() const { return text_ ? *text_ : json::write(v_); }

}  // namespace tw::cmd
