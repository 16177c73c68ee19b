/*
 * Keeps an X connection of its own, apart from GDK's, to look up the pointer and windows and to
 * hold global key grabs. X11Link::open() connects and starts a thread that waits for key events;
 * mu_ guards the connection and the grab table between that thread and the callers. Xlib reports
 * failed requests through one process-wide handler, so errors on this connection are stored in
 * g_own_error, which grab() clears before its requests and reads after a round trip.
 */
#include "shell/gtk/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

namespace tw::shell::gtk {

namespace {

using XWin = ::Window;

// Errors on our own connection are noted for the request that caused them; errors on any other
// connection (GDK's) go on to the handler that was there before.
XErrorHandler g_prev_handler = nullptr;
// A single slot, so the error handler recognises one link at a time. Atomic because the handler
// runs on whichever thread is talking to X.
std::atomic<Display*> g_own{nullptr};
std::atomic<int> g_own_error{0};

// Xlib's default handler ends the process. Returning from here instead lets a request on a window
// that has just vanished simply fail.
int on_x_error(Display* d, XErrorEvent* e) {
  if (d == g_own.load()) {
    g_own_error.store(e->error_code);
    return 0;
  }
  return g_prev_handler ? g_prev_handler(d, e) : 0;
}

Display* D(void* p) { return static_cast<Display*>(p); }

// Lock keys that must not stop a shortcut from working: Caps Lock and Num Lock.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers compared with a shortcut. Ctrl pressed with Caps Lock on arrives as ControlMask |
// LockMask and is reduced to ControlMask, so it still matches.
constexpr unsigned kMeaningful = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// kModNoRepeat has no X counterpart and is left out; grab() reads it separately.
unsigned x_mods(unsigned mods) {
  unsigned m = 0;
  if (mods & kModAlt) m |= Mod1Mask;
  if (mods & kModControl) m |= ControlMask;
  if (mods & kModShift) m |= ShiftMask;
  if (mods & kModSuper) m |= Mod4Mask;
  return m;
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The windows a property of the root window names (at most `most` of them); none when the
// window manager keeps no such property.
std::vector<XWin> root_windows(Display* d, const char* property, long most) {
  std::vector<XWin> out;
  // True means the atom is looked up but not created, so None shows that nobody has ever used the
  // property.
  Atom atom = XInternAtom(d, property, True);
  if (atom == None) return out;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, most, False, XA_WINDOW, &type, &format, &n,
                         &after, &data) == Success &&
      data) {
    // Xlib hands out 32-bit items as an array of longs, also where a long has 64 bits, so the data
    // can be read directly as window ids.
    if (format == 32) out.assign(reinterpret_cast<XWin*>(data), reinterpret_cast<XWin*>(data) + n);
    XFree(data);
  }
  return out;
}

}  // namespace

// Returns 0 for a key with no mapping, which grab() refuses. Letters are expected as upper-case
// codes and give the lower-case keysym, the one of the unshifted key; 0x74 gives XK_F1 + 4, which
// is F5.
unsigned long keysym_for(unsigned key) {
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  if (key >= '0' && key <= '9') return XK_0 + (key - '0');
  if (key >= 0x70 && key <= 0x7B) return XK_F1 + (key - 0x70);
  switch (key) {
    case 0x20: return XK_space;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x24: return XK_Home;
    case 0x23: return XK_End;
    case 0x21: return XK_Page_Up;
    case 0x22: return XK_Page_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x1B: return XK_Escape;
    case 0x0D: return XK_Return;
    case 0x09: return XK_Tab;
    case 0x08: return XK_BackSpace;
    default: return 0;
  }
}

std::expected<std::unique_ptr<X11Link>, std::string> X11Link::open() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("cannot open the X display"));
  std::unique_ptr<X11Link> l(new X11Link());
  l->dpy_ = d;
  g_own.store(d);
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  // If our handler was already installed by an earlier open(), storing it as the previous one
  // would make it call itself without end.
  if (prev != on_x_error) g_prev_handler = prev;
  // Held keys repeat as presses alone, so a shortcut that must not repeat can tell them apart.
  XkbSetDetectableAutoRepeat(d, True, nullptr);
  if (::pipe2(l->wake_, O_CLOEXEC | O_NONBLOCK) != 0) l->wake_[0] = l->wake_[1] = -1;
  // Started last, because the thread uses dpy_ and wake_ at once. The bare pointer is valid for
  // the thread's whole life, as the destructor joins it.
  l->thread_ = std::thread([p = l.get()] { p->event_loop(); });
  return l;
}

X11Link::~X11Link() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "q", 1);
  // Joined before mu_ is taken: the loop locks mu_ as well and could not finish if it were held
  // here. The connection is closed only after that.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lk(mu_);
  g_own.store(nullptr);
  if (dpy_) XCloseDisplay(D(dpy_));
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::optional<Point> X11Link::cursor() {
  std::lock_guard lk(mu_);
  Display* d = D(dpy_);
  XWin root_ret, child;
  int rx, ry, wx, wy;
  unsigned mask;
  // False means the pointer is on another screen of the display.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return Point{double(rx), double(ry)};
}

std::uint64_t X11Link::active_window() {
  std::lock_guard lk(mu_);
  Display* d = D(dpy_);
  // A value of 0 means no window is active, and falls through to the focus query as well.
  if (auto active = root_windows(d, "_NET_ACTIVE_WINDOW", 1); active.size() == 1 && active[0]) return active[0];
  // No window manager that tells: the window with the keyboard focus.
  XWin focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // PointerRoot is a focus mode and not a window id, so it is reported as no window.
  return focus == PointerRoot ? 0 : focus;
}

// Climbs from w through its parents, so w counts as within top when it is top itself or nested
// below it. The limit of 64 steps bounds the climb should the tree change meanwhile.
bool X11Link::within(std::uint64_t w, std::uint64_t top) {
  if (!w || !top) return false;
  std::lock_guard lk(mu_);
  Display* d = D(dpy_);
  XWin root = DefaultRootWindow(d);
  for (int depth = 0; w && w != root && depth < 64; ++depth) {
    if (w == top) return true;
    XWin r, parent = 0, *kids = nullptr;
    unsigned nk = 0;
    g_own_error.store(0);
    if (!XQueryTree(d, w, &r, &parent, &kids, &nk)) return false;
    if (kids) XFree(kids);
    w = parent;
  }
  return false;
}

std::optional<Rect> X11Link::editor_window() {
  std::lock_guard lk(mu_);
  Display* d = D(dpy_);
  XWin root = DefaultRootWindow(d);
  std::vector<XWin> tops = root_windows(d, "_NET_CLIENT_LIST", 4096);
  // Without a window manager's list, the direct children of the root are searched instead.
  if (tops.empty()) {
    XWin r, p, *kids = nullptr;
    unsigned nk = 0;
    if (XQueryTree(d, root, &r, &p, &kids, &nk) && kids) {
      tops.assign(kids, kids + nk);
      XFree(kids);
    }
  }
  std::optional<Rect> best;
  for (XWin w : tops) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) continue;
    // The whole name has to match, in any letter case: "Resolve" does, "resolve2" does not. Either
    // the class or the instance name is enough.
    bool editor = (hint.res_class && lower(hint.res_class) == "resolve") ||
                  (hint.res_name && lower(hint.res_name) == "resolve");
    if (hint.res_class) XFree(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (!editor) continue;
    XWindowAttributes a;
    // A window that is unmapped, or that has an unmapped ancestor, is not viewable and is passed
    // over.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    XWin child;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the corner is translated to root coordinates.
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    Rect r{double(x), double(y), double(a.width), double(a.height)};
    // Its main window is the largest of its windows.
    if (!best || r.w * r.h > best->w * best->h) best = r;
  }
  return best;
}

std::expected<HotkeyHandle, std::string> X11Link::grab(Hotkey desc, std::function<void()> on_press) {
  unsigned long sym = keysym_for(desc.key);
  if (!sym) return std::unexpected(std::string("this key cannot be a global shortcut here"));
  std::lock_guard lk(mu_);
  Display* d = D(dpy_);
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return std::unexpected(std::string("the keyboard has no such key"));
  unsigned mods = x_mods(desc.mods);
  // X raises no error when the same client grabs a combination twice, so duplicates among our own
  // shortcuts have to be found here.
  for (auto& [h, g] : grabs_)
    if (g.keycode == code && g.mods == mods)
      return std::unexpected(std::string("the combination is already one of the program's shortcuts"));
  XWin root = DefaultRootWindow(d);
  // Brings in errors of earlier requests before the slate is cleared, so that they are not blamed
  // on this grab.
  XSync(d, False);
  g_own_error.store(0);
  for (unsigned extra : kIgnored) XGrabKey(d, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
  // XGrabKey has no reply; a refusal shows only as an error, which has surely arrived after this
  // round trip.
  XSync(d, False);
  if (g_own_error.exchange(0) != 0) {
    // Some of the four lock-key variants may have been granted, so all are released to leave no
    // half-held shortcut.
    for (unsigned extra : kIgnored) XUngrabKey(d, code, mods | extra, root);
    XSync(d, False);
    g_own_error.store(0);
    return std::unexpected(std::string("the combination is held by another program"));
  }
  HotkeyHandle h = next_++;
  grabs_[h] = Grab{code, mods, (desc.mods & kModNoRepeat) != 0, false, std::move(on_press)};
  return h;
}

// An unknown handle is ignored. A press that event_loop() has already collected can still run its
// callback after this returns.
void X11Link::ungrab(HotkeyHandle h) {
  std::lock_guard lk(mu_);
  auto it = grabs_.find(h);
  if (it == grabs_.end()) return;
  Display* d = D(dpy_);
  for (unsigned extra : kIgnored) XUngrabKey(d, it->second.keycode, it->second.mods | extra, DefaultRootWindow(d));
  XSync(d, False);
  g_own_error.store(0);
  grabs_.erase(it);
}

void X11Link::event_loop() {
  int xfd;
  {
    std::lock_guard lk(mu_);
    xfd = ConnectionNumber(D(dpy_));
  }
  for (;;) {
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The timeout has a purpose beyond waiting: a round trip in another method can move key events
    // into Xlib's queue, where they no longer make the socket readable. XPending() then finds them
    // within a second.
    int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) return;
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) return;
    // Callbacks are copied under the lock and run after it is released, so a callback may itself
    // call grab() or ungrab().
    std::vector<std::function<void()>> presses;
    {
      std::lock_guard lk(mu_);
      Display* d = D(dpy_);
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        unsigned state = ev.xkey.state & kMeaningful;
        // Goes through all grabs without stopping, since shortcuts with different modifiers can
        // share one key.
        for (auto& [h, g] : grabs_) {
          if (g.keycode != ev.xkey.keycode) continue;
          // A release ends the hold whatever modifiers were let go first.
          if (ev.type == KeyRelease) {
            g.held = false;
          } else if (g.mods == state) {
            // While a key is held, X sends press, press, press and one release at the end. A
            // no-repeat shortcut fires on the first press only, any other on all three.
            if (!(g.no_repeat && g.held)) presses.push_back(g.on_press);
            g.held = true;
          }
        }
      }
    }
    for (auto& p : presses)
      if (p) p();
  }
}

}  // namespace tw::shell::gtk
