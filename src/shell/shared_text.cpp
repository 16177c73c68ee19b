#include "shell/shared_text.h"

#include "platform/memory.h"

namespace tw::shell {

SharedText SharedText::kept(std::shared_ptr<const std::string> text) {
  SharedText t;
  if (!text) return t;
  t.view_ = *text;
  t.keep_ = std::move(text);
  return t;
}

namespace {
// A large text made here and handed off: this thread hands back its memory once it is let go of.
// The text goes first, then its count.
struct HandedText {
  explicit HandedText(std::string t) : text(std::move(t)) {}
  platform::HandedOff count;
  std::string text;
};
}  // namespace

SharedText SharedText::made(std::string text) {
  SharedText t;
  t.made_ = true;
  if (text.size() >= kLarge) {
    // What it was made from is freed on this thread, and the text itself on the thread that
    // takes it: this thread hands both back once it is idle.
    platform::give_back_when_idle();
    auto handed = std::make_shared<const HandedText>(std::move(text));
    t.view_ = handed->text;
    t.keep_ = std::move(handed);
    return t;
  }
  auto own = std::make_shared<const std::string>(std::move(text));
  t.view_ = *own;
  t.keep_ = std::move(own);
  return t;
}

void SharedText::take_here() {
  if (!made_ || keep_.use_count() != 1) return;
  auto here = std::make_shared<const std::string>(view_);
  view_ = *here;
  keep_ = std::move(here);
}

namespace {
// A string longer than fits in itself, copied into memory of this thread.
void take_here(std::string& s) {
  if (s.capacity() > std::string().capacity()) s = std::string(s);
}
}  // namespace

void Frame::take_here() {
  shell::take_here(head);
  shell::take_here(tail);
  body.take_here();
}

}  // namespace tw::shell
