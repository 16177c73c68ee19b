// What the page server sends on a page's socket: text shared by whoever holds it, without a
// copy. A reply text kept by its maker (the sound list) goes out from where it is kept; an event
// is made once for every page; a message made for one call is moved into the socket's own memory
// by the socket's thread as it takes it (take_here), so that what waits for a page that does not
// read is memory of the thread that lets go of it: the allocator hands a block back to the system
// only on the thread that took it, and the thread that made the reply may stay idle from then on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tw::shell {

class SharedText {
 public:
  // A thread that made a message from this size on hands its own free memory back when idle.
  static constexpr std::size_t kLarge = 64 * 1024;

  SharedText() = default;
  static SharedText kept(std::shared_ptr<const std::string> text);
  static SharedText made(std::string text);

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }

  // A text made for this holder alone is copied into memory of the calling thread, and the
  // maker's copy is let go of now (while its maker is likely still at work). A kept text, or one
  // that others hold too, stays where it is.
  void take_here();

 private:
  std::shared_ptr<const void> keep_;
  std::string_view view_;
  bool made_ = false;
};

// One text message of a page's socket: the shared body between a head and a tail of its own
// (a reply's frame around a kept text), sent as one.
struct Frame {
  std::string head;
  SharedText body;
  std::string tail;
  std::size_t size() const { return head.size() + body.size() + tail.size(); }
  // The frame's own texts in memory of the calling thread (SharedText::take_here).
  void take_here();
};

}  // namespace tw::shell
