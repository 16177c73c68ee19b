/*
 * Carries a call from its name to its reply. invoke finds the table entry and the bound body, and
 * run_call decodes the parameters and runs the body, on the calling thread or in the task pool as
 * the entry's mode says. The body answers by its return value, or takes a Later and answers
 * through that from elsewhere. Exceptions from a body are turned into failure replies on the way.
 * The bound bodies are the state that calls share, and a lock guards them because binding and
 * calling may happen on different threads.
 */
#include "commands/dispatch.h"

#include "commands/decode.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/table.h"
#include "core/log.h"
#include "core/tasks.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <shared_mutex>
#include <stdexcept>

namespace tw::cmd {

namespace {

// ---- the bodies bound to the table ----

struct Bodies {
  // Guards the slots of at: lookups share it, put takes it alone.
  std::shared_mutex mu;
  // One slot for each table entry, at index_of(entry); null means unbound. Shared ownership lets a
  // running call keep its body while bind puts another in the slot.
  std::array<std::shared_ptr<const Body>, kCommandCount> at;
};

void bind_builtins(Bodies& b);

Bodies& bodies() {
  // Never destroyed: tasks may still look bodies up while the process ends.
  static Bodies* b = [] {
    auto* x = new Bodies();
    // Takes the new table by reference: a call to bodies() from here would re-enter the
    // initialisation of the static that is still running.
    bind_builtins(*x);
    return x;
  }();
  return *b;
}

// Copies the pointer under the lock and lets go before the body runs, so a slow body does not hold
// up bind, and a body may itself call bind.
std::shared_ptr<const Body> body_of(const Entry* e) {
  Bodies& b = bodies();
  std::shared_lock lk(b.mu);
  return b.at[index_of(e)];
}

void put(Bodies& b, std::string_view name, Body body) {
  const Entry* e = find_command(name);
  if (e == nullptr) {
    log::report_panic("commands::bind", fmt::format("command {} is not in the table", name));
    return;
  }
  // An empty function is stored as null, so binding one unbinds the name and calls get "not found"
  // instead of an exception from calling an empty std::function. The allocation happens before the
  // lock is taken.
  auto p = body ? std::make_shared<const Body>(std::move(body)) : nullptr;
  std::unique_lock lk(b.mu);
  b.at[index_of(e)] = std::move(p);
}

json::value text(std::string s) { return json::value(std::move(s)); }

// Runs `f`; an exception that escapes it is reported by the panic hook and becomes the call's
// failure: `prefix` and the description of the crash.
template <class F>
Result guarded(std::string_view command, F&& f, std::string_view prefix = {}) {
  std::string where, message;
  // std::bad_alloc derives from std::exception, so its handler must stand first or the low-memory
  // path would not be reached.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // Said with as little memory as may be: the text fits in the string itself.
    log::report_panic(command, "out of memory");
    // Formatting allocates too and may fail for the same reason; the inner handler then falls back
    // to the short text.
    try {
      return std::unexpected(fmt::format("{}command {} panicked: out of memory", prefix, command));
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("out of memory"));
    }
  } catch (const log::Panic& p) {
    where = p.where.empty() ? fmt::format("command {}", command) : p.where;
    message = p.message;
  } catch (const std::exception& ex) {
    where = fmt::format("command {}", command);
    message = ex.what();
  } catch (...) {
    where = fmt::format("command {}", command);
    message = "unknown exception";
  }
  log::report_panic(where, message);
  // The place of the crash goes to the log only; the reply names the command. With no prefix,
  // command x and message boom this gives "command x panicked: boom".
  return std::unexpected(fmt::format("{}command {} panicked: {}", prefix, command, message));
}

void send(const ReplyFn& reply, Result r) {
  if (r) reply(true, std::move(*r));
  else reply(false, text(std::move(r.error())));
}

}  // namespace

// ---- replies finished later ----

struct Later::State {
  std::string command;
  ReplyFn reply;
  // Set by the first finish, from whichever thread it comes.
  std::atomic<bool> done{false};

  void finish(Result r) {
    // The exchange lets exactly one caller through; later results are dropped without a word.
    if (done.exchange(true)) return;
    send(reply, std::move(r));
  }
  // Runs when the last Later is gone. If none of them finished, the caller still gets a failure
  // instead of waiting for ever; after a finish this does nothing.
  ~State() { finish(std::unexpected(fmt::format("command {} dropped its reply", command))); }
};

void Later::finish(Result r) const { s_->finish(std::move(r)); }
bool Later::finished() const { return s_->done.load(); }
const std::string& Later::command() const { return s_->command; }

namespace {

// ---- the decoded parameters of one call ----

class CallArgs final : public Args {
 public:
  // The entry, window and reply are borrowed from run_call, so this object and the references its
  // getters return are good only during the call. Work that goes on afterwards must copy what it
  // needs first.
  CallArgs(const Entry& e, const std::string& window, const ReplyFn& reply)
      : e_(e), window_(window), reply_(reply) {}

  // Runs parallel to the entry's params: vals[i] belongs to params[i]. App and Window slots stay
  // monostate.
  std::array<Decoded, kMaxParams> vals;

  const std::string& window() const override { return window_; }
  std::string_view command() const override { return e_.name; }
  const std::string& str(std::string_view k) const override { return get<std::string>(k, Kind::Str); }
  std::optional<std::string> opt_str(std::string_view k) const override {
    return get<std::optional<std::string>>(k, Kind::OptStr);
  }
  bool boolean(std::string_view k) const override { return get<bool>(k, Kind::Bool); }
  std::optional<bool> opt_bool(std::string_view k) const override {
    return get<std::optional<bool>>(k, Kind::OptBool);
  }
  float f32(std::string_view k) const override { return get<float>(k, Kind::F32); }
  double f64(std::string_view k) const override { return get<double>(k, Kind::F64); }
  std::optional<double> opt_f64(std::string_view k) const override {
    return get<std::optional<double>>(k, Kind::OptF64);
  }
  std::uint32_t u32(std::string_view k) const override { return get<std::uint32_t>(k, Kind::U32); }
  std::optional<std::uint32_t> opt_u32(std::string_view k) const override {
    return get<std::optional<std::uint32_t>>(k, Kind::OptU32);
  }
  std::uint64_t u64(std::string_view k) const override { return get<std::uint64_t>(k, Kind::U64); }
  std::int64_t i64(std::string_view k) const override { return get<std::int64_t>(k, Kind::I64); }
  std::optional<std::int64_t> opt_i64(std::string_view k) const override {
    return get<std::optional<std::int64_t>>(k, Kind::OptI64);
  }
  const std::vector<std::string>& str_list(std::string_view k) const override {
    return get<std::vector<std::string>>(k, Kind::StrList);
  }
  std::optional<std::vector<std::string>> opt_str_list(std::string_view k) const override {
    return get<std::optional<std::vector<std::string>>>(k, Kind::OptStrList);
  }
  const std::vector<std::int64_t>& i64_list(std::string_view k) const override {
    return get<std::vector<std::int64_t>>(k, Kind::I64List);
  }
  const std::map<std::string, std::string>& text_map(std::string_view k) const override {
    return get<std::map<std::string, std::string>>(k, Kind::TextMap);
  }
  const json::value& json(std::string_view k) const override { return get<json::value>(k, Kind::Json); }
  std::optional<json::value> opt_json(std::string_view k) const override {
    return get<std::optional<json::value>>(k, Kind::OptJson);
  }
  const std::vector<ParamSet>& param_sets(std::string_view k) const override {
    return get<std::vector<ParamSet>>(k, Kind::ParamSets);
  }
  const SfxMetadata& sfx_metadata(std::string_view k) const override {
    return get<SfxMetadata>(k, Kind::SfxMeta);
  }
  const StartOpts& start_opts(std::string_view k) const override {
    return get<StartOpts>(k, Kind::StartOpts);
  }

  Later defer() const override {
    // Made on first demand only: a state that no body asked for would send the "dropped its reply"
    // failure when destroyed. Repeated calls share one state, and so one reply.
    if (!later_) {
      later_ = std::make_shared<Later::State>();
      later_->command = std::string(e_.name);
      // Copied, since the Later may outlive the call whose reply is only borrowed here.
      later_->reply = reply_;
    }
    return Later(later_);
  }
  // The reply, when the body has taken it.
  std::shared_ptr<Later::State> taken() const { return later_; }

 private:
  // A getter that does not match the table is a fault of the body: it throws, and the
  // dispatcher reports it as a panic and answers the call with a failure.
  template <class T>
  const T& get(std::string_view key, Kind kind) const {
    for (std::size_t i = 0; i < e_.n_params; ++i) {
      if (e_.params[i].key != key) continue;
      // The right key with another kind also ends in the throw below; without this check std::get
      // would throw with no hint of command or key.
      if (e_.params[i].kind != kind) break;
      return std::get<T>(vals[i]);
    }
    throw std::logic_error(fmt::format("command {} has no parameter `{}` of kind {}", e_.name, key,
                                       kind_token(kind)));
  }

  const Entry& e_;
  const std::string& window_;
  const ReplyFn& reply_;
  // Null until the body defers; mutable because bodies see the arguments as const.
  mutable std::shared_ptr<Later::State> later_;
};

// Decodes the parameters in order, runs the body, answers exactly once: at once, or through the
// Later the body took.
void run_call(const Entry& e, const Body& body, const json::value& args, const std::string& window,
              const ReplyFn& reply) {
  CallArgs a(e, window, reply);
  for (std::size_t i = 0; i < e.n_params; ++i) {
    const Param& p = e.params[i];
    if (p.kind == Kind::App || p.kind == Kind::Window) continue;
    auto d = decode(p, e.name, args);
    if (!d) {
      // The first bad parameter ends the call before the body runs. No Later can exist yet, so the
      // reply is sent directly.
      reply(false, text(std::move(d.error())));
      return;
    }
    a.vals[i] = std::move(*d);
  }
  Result r = guarded(e.name, [&] { return body(a); });
  // Once the body has taken the reply, its return value is only a placeholder and must not be
  // sent. A failure is the exception: it finishes the Later here, and is ignored if that was
  // already finished.
  if (auto later = a.taken()) {
    if (!r) later->finish(std::move(r));
    return;
  }
  send(reply, std::move(r));
}

// ---- the commands the dispatcher answers itself ----

void bind_builtins(Bodies& b) {
  auto null = [](const Args&) -> Result { return json::value(nullptr); };
  put(b, "dev_build", [](const Args&) -> Result { return json::value(false); });
  // The text must decode; it is then dropped unread.
  put(b, "dev_eval_result", null);
  put(b, "app_location_issue", [](const Args&) -> Result { return json::value(""); });
  put(b, "clip_text", null);
  put(b, "launched_by_autostart", [](const Args&) -> Result {
    return json::value(launched_by_autostart_flag.load());
  });
  put(b, "get_dock_mode", [](const Args&) -> Result { return json::value(false); });
  put(b, "install_effects_to_resolve", [](const Args&) -> Result { return json::value(0u); });
  put(b, "upd_test_idle", null);
  put(b, "upd_relaunch", [](const Args&) -> Result { return std::unexpected(std::string("unsupported")); });
  // The null says that the stop was requested, not that a scan has ended.
  put(b, "audio_find_stop", [](const Args&) -> Result {
    audio_find_stop_flag.store(true);
    return json::value(nullptr);
  });
  put(b, "browser_login_cancel", [](const Args&) -> Result {
    browser_login_generation.fetch_add(1);
    return json::value(nullptr);
  });
}

}  // namespace

// bodies() puts the dispatcher's own answers in first, so a later bind of the same name replaces
// them. A name outside the table is reported and ignored.
void bind(std::string_view name, Body body) { put(bodies(), name, std::move(body)); }

Result finish_on_pool(const Args& a, std::function<Result()> work) {
  // Taken before the task starts, so that run_call sees the reply as taken and does not send the
  // value returned below. The work must own its data, as the arguments may be gone when it runs.
  Later later = a.defer();
  // In the command's own lane, beside its asynchronous calls.
  tasks::spawn(later.command(), [later, work = std::move(work)] {
    // The guard is needed again here, because the one in run_call has returned by the time the
    // work runs.
    later.finish(guarded(later.command(), work));
  });
  return deferred();
}

// The prefix goes only before the text of a crash; an error that the work returns itself passes
// unchanged. With prefix "resolve|" a crash reads "resolve|command x panicked: ...".
Result run_work(const Args& a, std::string_view prefix, const std::function<Result()>& work) {
  return guarded(a.command(), work, prefix);
}

bool is_bound(std::string_view name) {
  const Entry* e = find_command(name);
  return e != nullptr && body_of(e) != nullptr;
}

void invoke(std::string_view name, json::value args, std::string window, ReplyFn reply) {
  const Entry* e = find_command(name);
  std::shared_ptr<const Body> body = e ? body_of(e) : nullptr;
  // An unknown name and a known one without a body get the same answer.
  if (!body) {
    reply(false, text(fmt::format("command {} not found", name)));
    return;
  }
  if (e->mode == Mode::Sync) {
    run_call(*e, *body, args, window, reply);
    return;
  }
  // Each command's calls queue in a lane of their own, so that a command whose calls hang on a
  // peer holds no more than its share of the pool.
  tasks::spawn(e->name, [e, body = std::move(body), args = std::move(args), window = std::move(window),
                         reply = std::move(reply)] { run_call(*e, *body, args, window, reply); });
}

void print_command_list() {
  std::string out;
  // Shows the bindings of this moment: before registration, only the dispatcher's own commands
  // appear as bound.
  for (const Entry& e : all_commands())
    out += fmt::format("{} {} {} {}\n", e.name, e.mode == Mode::Sync ? "sync" : "async",
                       is_bound(e.name) ? "bound" : "unbound", e.feature);
  fmt::print("{}", out);
}

}  // namespace tw::cmd
