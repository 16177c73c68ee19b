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

SharedText SharedText::made(std::string text) {
  SharedText t;
  if (text.size() >= kApart) {
    if (std::shared_ptr<const platform::SystemBytes> apart = platform::SystemBytes::copy_of(text)) {
      t.view_ = apart->view();
      t.keep_ = std::move(apart);
      // The text was made on this thread and is freed here; so is, soon, what a large one was
      // made from: the thread hands it back once it is idle.
      const bool large = text.size() >= kLarge;
      std::string().swap(text);
      if (large) platform::give_back_when_idle();
      return t;
    }
  }
  auto own = std::make_shared<const std::string>(std::move(text));
  t.view_ = *own;
  t.keep_ = std::move(own);
  return t;
}

}  // namespace tw::shell
