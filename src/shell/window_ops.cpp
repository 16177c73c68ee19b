/*
 * Carries out one window operation named by a string and answers it through the call's reply
 * function. The target label is picked from the arguments or the caller, and the operation is then
 * matched by name from top to bottom. Each branch returns after one reply, so the failure at the
 * end is reached only by a name that matched nothing.
 */
#include "shell/host.h"

#include <fmt/format.h>

namespace tw::shell {

namespace {
// A negative side is refused just like a missing one, so callers give both the same message; zero
// passes.
std::optional<Size> size_arg(const json::object& a) {
  auto w = json::opt_number_of(a, "width"), h = json::opt_number_of(a, "height");
  if (!w || !h || *w < 0 || *h < 0) return std::nullopt;
  return Size{*w, *h};
}
}  // namespace

// A string label wins even when empty; a label of another type falls back to the caller.
std::string window_of_call(const json::object& args, const std::string& caller) {
  if (auto* l = args.if_contains("label"); l && l->is_string()) return std::string(l->get_string());
  return caller;
}

// The comma in `return w.show(), done()` runs the operation first, so success is reported only
// after it returns.
void window_op(HostWindow& w, std::string_view op, const json::object& a, const cmd::ReplyFn& reply) {
  auto fail = [&](std::string_view why) { reply(false, json::string(fmt::format("window.{}: {}", op, why))); };
  auto done = [&] { reply(true, nullptr); };
  if (op == "isVisible") return reply(true, w.is_visible());
  if (op == "isMinimized") return reply(true, w.is_minimized());
  if (op == "show") return w.show(), done();
  if (op == "hide") return w.hide(), done();
  if (op == "center") return w.center(), done();
  if (op == "minimize") return w.minimize(), done();
  if (op == "toggleMaximize") return w.toggle_maximize(), done();
  if (op == "setFocus") return w.set_focus(), done();
  if (op == "setAlwaysOnTop") {
    auto* v = a.if_contains("alwaysOnTop");
    if (!v || !v->is_bool()) return fail("alwaysOnTop must be a boolean");
    return w.set_always_on_top(v->as_bool()), done();
  }
  // Callers give unscaled coordinates: at a scale factor of 1.5, x 100 and y 40 become 150 and 60.
  if (op == "setPosition") {
    auto x = json::opt_number_of(a, "x"), y = json::opt_number_of(a, "y");
    if (!x || !y) return fail("x and y must be numbers");
    return w.set_position(Point{*x * w.scale_factor(), *y * w.scale_factor()}), done();
  }
  if (op == "setSize") {
    auto s = size_arg(a);
    if (!s) return fail("width and height must be numbers");
    return w.set_size(Size{s->w * w.scale_factor(), s->h * w.scale_factor()}), done();
  }
  // Width alone decides whether the minimum is cleared: a null or absent one lifts it, whatever
  // the height.
  if (op == "setMinSize") {
    auto* v = a.if_contains("width");
    if (!v || v->is_null()) return w.set_min_size(std::nullopt), done();
    auto s = size_arg(a);
    if (!s) return fail("width and height must be numbers");
    return w.set_min_size(*s), done();
  }
  fail("no such operation");
}

}  // namespace tw::shell
