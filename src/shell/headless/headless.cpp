/*
 * Plays the windows and the main loop of the program with no screen: a window is a set of fields
 * behind its own lock, changed by the program's calls and by the events given to apply(). The
 * windows share one FocusOwner, so focus taken by one is lost by another. What a window emits goes
 * to the hub under its label, and what the application emits goes without one. post() queues
 * tasks, and run() carries them out one at a time on its caller's thread until quit_loop() sets a
 * code.
 */
#include "shell/headless/headless.h"

#include "shell/process.h"

#include <algorithm>

namespace tw::shell {

void FocusOwner::take(const std::string& label) {
  std::lock_guard lk(mu);
  owner = label;
}
void FocusOwner::drop(const std::string& label) {
  std::lock_guard lk(mu);
  // Clears only its own label: if B has taken the focus, a late blur of A must not take it from B.
  if (owner == label) owner.clear();
}
bool FocusOwner::has(const std::string& label) const {
  std::lock_guard lk(mu);
  return owner == label;
}

HeadlessWindow::HeadlessWindow(const WindowDesc& desc, EventHub& hub, const HeadlessScreen& desk,
                               std::shared_ptr<FocusOwner> focus)
    : desc_(desc), hub_(hub), desk_(desk), focus_(std::move(focus)) {
  visible_ = desc.visible;
  on_top_ = desc.always_on_top;
  // The description is in logical units, while size_ and pos_ are in screen pixels: 800 × 600 at
  // scale 1.5 becomes 1200 × 900. min_ stays logical and is scaled in clamp().
  size_ = Size{desc.width * desk.scale, desc.height * desk.scale};
  if (desc.min_size) min_ = Size{desc.min_size->first, desc.min_size->second};
  // The host places a new window in the middle of the work area.
  pos_ = Point{desk.x + (desk.w - size_.w) / 2, desk.y + (desk.h - size_.h) / 2};
  // If several visible windows ask for the focus, the last one built keeps it.
  if (visible_ && desc.focused) focus_->take(desc.label);
}

std::string HeadlessWindow::label() const { return desc_.label; }
bool HeadlessWindow::is_visible() const {
  std::lock_guard lk(mu_);
  return visible_;
}
// Both conditions count, since set_focus() on a hidden window makes it the owner without showing
// it.
bool HeadlessWindow::is_focused() const { return is_visible() && focus_->has(desc_.label); }

void HeadlessWindow::show() {
  std::lock_guard lk(mu_);
  // Does not bring back the focus that hide() dropped; that takes a set_focus().
  visible_ = true;
}
void HeadlessWindow::hide() {
  {
    std::lock_guard lk(mu_);
    visible_ = false;
  }
  // Called once mu_ is released, as in set_focus() and minimize(), so the window's lock and the
  // focus lock are never held together.
  focus_->drop(desc_.label);
}
void HeadlessWindow::set_focus() {
  {
    std::lock_guard lk(mu_);
    minimized_ = false;
  }
  focus_->take(desc_.label);
}
Point HeadlessWindow::position() const {
  std::lock_guard lk(mu_);
  return pos_;
}
Size HeadlessWindow::size() const {
  std::lock_guard lk(mu_);
  return size_;
}
void HeadlessWindow::set_position(Point p) {
  std::lock_guard lk(mu_);
  pos_ = p;
}
// Called with mu_ held. The minimum is logical and `s` is in pixels: a minimum of 400 × 300 at
// scale 1.5 turns 500 × 500 into 600 × 500. It only raises a size.
Size HeadlessWindow::clamp(Size s) const {
  if (min_) {
    s.w = std::max(s.w, min_->w * desk_.scale);
    s.h = std::max(s.h, min_->h * desk_.scale);
  }
  return s;
}
void HeadlessWindow::set_size(Size s) {
  std::lock_guard lk(mu_);
  size_ = clamp(s);
}
void HeadlessWindow::set_always_on_top(bool on) {
  std::lock_guard lk(mu_);
  on_top_ = on;
}
bool HeadlessWindow::always_on_top() const {
  std::lock_guard lk(mu_);
  return on_top_;
}
double HeadlessWindow::scale_factor() const { return desk_.scale; }
void HeadlessWindow::set_zoom(double z) {
  std::lock_guard lk(mu_);
  zoom_ = z;
}
double HeadlessWindow::zoom() const {
  std::lock_guard lk(mu_);
  return zoom_;
}
void HeadlessWindow::emit(std::string_view event, const json::value& payload) {
  hub_.emit(event, payload, desc_.label);
}

void HeadlessWindow::center() {
  std::lock_guard lk(mu_);
  pos_ = Point{desk_.x + (desk_.w - size_.w) / 2, desk_.y + (desk_.h - size_.h) / 2};
}
void HeadlessWindow::minimize() {
  {
    std::lock_guard lk(mu_);
    minimized_ = true;
  }
  focus_->drop(desc_.label);
}
bool HeadlessWindow::is_minimized() const {
  std::lock_guard lk(mu_);
  return minimized_;
}
void HeadlessWindow::toggle_maximize() {
  std::lock_guard lk(mu_);
  if (!maximized_) {
    // Saved before pos_ and size_ are overwritten, for the next toggle to put back. Moves and
    // resizes made while maximized are therefore lost on restore.
    restore_pos_ = pos_;
    restore_size_ = size_;
    pos_ = Point{desk_.x, desk_.y};
    size_ = Size{desk_.w, desk_.h};
  } else {
    pos_ = restore_pos_;
    size_ = restore_size_;
  }
  maximized_ = !maximized_;
}
bool HeadlessWindow::is_maximized() const {
  std::lock_guard lk(mu_);
  return maximized_;
}
void HeadlessWindow::set_min_size(std::optional<Size> s) {
  std::lock_guard lk(mu_);
  min_ = s;
  // A larger minimum grows the window at once; a smaller one, or none, leaves its size as it is.
  size_ = clamp(size_);
}

// Must run without mu_, as the setters it calls take that lock themselves. Events with a
// coordinate missing and events of other kinds change nothing, and a resize is still held to the
// minimum size.
void HeadlessWindow::apply(const WindowEvent& e) {
  if (e.kind == "focus") return set_focus();
  if (e.kind == "blur") return focus_->drop(desc_.label);
  if (e.kind == "moved") {
    auto x = json::opt_number_of(e.data, "x"), y = json::opt_number_of(e.data, "y");
    if (x && y) set_position(Point{*x, *y});
  } else if (e.kind == "resized") {
    auto w = json::opt_number_of(e.data, "width"), h = json::opt_number_of(e.data, "height");
    if (w && h) set_size(Size{*w, *h});
  }
}

// ---- the application ----

HeadlessApp::HeadlessApp(EventHub& hub, HeadlessScreen desk) : hub_(hub), desk_(desk) {
  // One owner for all windows; with one each, several could be focused at the same time.
  auto focus = std::make_shared<FocusOwner>();
  for (const auto& s : window_descs())
    windows_.push_back(std::make_shared<HeadlessWindow>(s, hub_, desk_, focus));
}

void HeadlessApp::emit_all(std::string_view event, const json::value& payload) {
  hub_.emit(event, payload, std::nullopt);
}

void HeadlessApp::emit_all_text(std::string_view event, std::shared_ptr<const std::string> payload) {
  hub_.emit_text(event, payload, std::nullopt);
}

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->desc().label == label) return w;
  return nullptr;
}

std::shared_ptr<HostWindow> HeadlessApp::host_window(std::string_view label) {
  return headless_window(label);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) { return headless_window(label); }

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() {
  // The range converts each pointer to the base type: the caller shares the windows themselves,
  // not copies.
  return {windows_.begin(), windows_.end()};
}

void HeadlessApp::exit(int code) { exit_now(code); }

void HeadlessApp::install_tray(TrayDesc t) {
  std::lock_guard lk(mu_);
  tray_ = std::move(t);
}
void HeadlessApp::remove_tray() {
  std::lock_guard lk(mu_);
  tray_.reset();
}
std::optional<TrayDesc> HeadlessApp::tray() const {
  std::lock_guard lk(mu_);
  return tray_;
}
void HeadlessApp::set_tray_titles(const std::vector<std::pair<std::string, std::string>>& menu) {
  std::lock_guard lk(mu_);
  // Replaces the whole menu and keeps the rest of the tray; without a tray the call does nothing.
  if (tray_) tray_->menu = menu;
}

void HeadlessApp::post(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void HeadlessApp::quit_loop(int code) {
  {
    std::lock_guard lk(mu_);
    // The first code wins; later calls do not change it.
    if (!quit_code_) quit_code_ = code;
  }
  cv_.notify_all();
}

int HeadlessApp::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      // The condition is checked before waiting, so tasks posted or a quit asked for before run()
      // are not missed.
      cv_.wait(lk, [&] { return quit_code_ || !tasks_.empty(); });
      // Quitting comes before the queue: tasks still waiting are not run.
      if (quit_code_) return *quit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the lock released, so a task may itself call post() or quit_loop().
    task();
  }
}

}  // namespace tw::shell
