// What the page server sends on a page's socket: text shared by whoever holds it, without a
// copy. A reply text kept by its maker (the sound list) goes out from where it is kept; an event
// is made once for every page; a message made for one call is moved, unless it is smaller than a
// page of memory, into memory of its own from the system, so that it goes back to the system when
// the last holder lets go of it, on whichever thread (the allocator would keep what a page's
// socket thread frees of a task's until that task's thread allocates again of the same size,
// which for a page's usual replies of some kilobytes may be never).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tw::shell {

class SharedText {
 public:
  // Messages from this size on (a page of memory) are kept apart from the allocator.
  static constexpr std::size_t kApart = 4 * 1024;
  // A thread that made a message from this size on hands its own free memory back when idle.
  static constexpr std::size_t kLarge = 64 * 1024;

  SharedText() = default;
  static SharedText kept(std::shared_ptr<const std::string> text);
  static SharedText made(std::string text);

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }

 private:
  std::shared_ptr<const void> keep_;
  std::string_view view_;
};

// One text message of a page's socket: the shared body between a head and a tail of its own
// (a reply's frame around a kept text), sent as one.
struct Frame {
  std::string head;
  SharedText body;
  std::string tail;
  std::size_t size() const { return head.size() + body.size() + tail.size(); }
};

}  // namespace tw::shell
