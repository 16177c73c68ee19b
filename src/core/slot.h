// A late-bound slot: what one part of the program asks of another that is built or started
// later, filled by that part at start-up. Empty until then; calling an empty slot gives the
// fallback the caller names, or a value-initialised result (nothing for void).
//
//   core::Slot<bool(const fs::path&)> files_check;          // declared by the asking feature
//   files_check.set([](const fs::path& p) { return ...; }); // the answering feature, at start-up
//   bool ok = files_check.call_or(true, data_root);         // empty: true
//   files_check();                                          // empty: false
//
// Setting, reading and calling may happen on any threads at once; the function runs with no lock
// held, so it may take its own feature's locks (or fill the slot again). A slot copies as the
// function it holds at that moment, so a struct of slots is passed by value like one of
// functions.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tw::core {

template <class Signature>
class Slot;

template <class R, class... A>
class Slot<R(A...)> {
 public:
  using Function = std::function<R(A...)>;

  Slot() = default;
  Slot(const Slot& other) : fn_(other.held()) {}
  Slot& operator=(const Slot& other) {
    if (this != &other) put(other.held());
    return *this;
  }
  // Fills the slot, as set() does.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Slot> && std::is_constructible_v<Function, F>)
  Slot& operator=(F&& fn) {
    set(Function(std::forward<F>(fn)));
    return *this;
  }

  // Fills the slot, replacing what it held; an empty function empties it.
  void set(Function fn) { put(fn ? std::make_shared<const Function>(std::move(fn)) : nullptr); }
  void reset() { put(nullptr); }

  explicit operator bool() const { return held() != nullptr; }
  // The function it holds now (empty when none).
  Function get() const {
    auto fn = held();
    return fn ? *fn : Function();
  }

  // The function's result, or a value-initialised R when the slot is empty.
  R operator()(A... args) const {
    if (auto fn = held()) return (*fn)(std::forward<A>(args)...);
    if constexpr (!std::is_void_v<R>) return R{};
  }
  // The function's result, or `fallback` when the slot is empty.
  template <class Fallback>
    requires(!std::is_void_v<R> && std::is_convertible_v<Fallback, R>)
  R call_or(Fallback&& fallback, A... args) const {
    if (auto fn = held()) return (*fn)(std::forward<A>(args)...);
    return R(std::forward<Fallback>(fallback));
  }

 private:
  std::shared_ptr<const Function> held() const {
    std::lock_guard lk(mu_);
    return fn_;
  }
  void put(std::shared_ptr<const Function> fn) {
    std::lock_guard lk(mu_);
    fn_.swap(fn);
    // The old function goes after the lock is given back: its captures may be anything.
  }

  mutable std::mutex mu_;
  std::shared_ptr<const Function> fn_;
};

}  // namespace tw::core
