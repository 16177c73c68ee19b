// How a feature gives the command layer its bodies. The table of commands (names, modes,
// parameters and their decoder kinds) lives in commands/; a feature only binds bodies to names.
#pragma once

#include "commands/records.h"
#include "commands/reply.h"
#include "core/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cmd {

// A body's outcome: its reply (a value, or JSON text written already: Reply::json_text), or an
// error text (sent as a JSON string).
using Result = std::expected<Reply, std::string>;

// The reply of one call, finished after its body has returned, from any thread. Copies share
// the one reply: the first finish answers the call, later ones do nothing. When the last copy
// goes without a finish the call is answered with a failure, so no caller waits for ever.
class Later {
 public:
  struct State;  // made by the dispatcher only
  explicit Later(std::shared_ptr<State> s) : s_(std::move(s)) {}

  void finish(Result r) const;
  bool finished() const;
  const std::string& command() const;  // the name of the call it answers

 private:
  std::shared_ptr<State> s_;
};

// The decoded parameters of one call, looked up by the key the table gives them. Each getter
// must match the parameter's decoder kind in the table; decoding has already succeeded when a
// body runs, so the getters cannot fail.
class Args {
 public:
  virtual ~Args() = default;
  virtual const std::string& window() const = 0;  // label of the calling window
  virtual std::string_view command() const = 0;   // name of the command called

  virtual const std::string& str(std::string_view key) const = 0;
  virtual std::optional<std::string> opt_str(std::string_view key) const = 0;
  virtual bool boolean(std::string_view key) const = 0;
  virtual std::optional<bool> opt_bool(std::string_view key) const = 0;
  virtual float f32(std::string_view key) const = 0;
  virtual double f64(std::string_view key) const = 0;
  virtual std::optional<double> opt_f64(std::string_view key) const = 0;
  virtual std::uint32_t u32(std::string_view key) const = 0;
  virtual std::optional<std::uint32_t> opt_u32(std::string_view key) const = 0;
  virtual std::uint64_t u64(std::string_view key) const = 0;
  virtual std::int64_t i64(std::string_view key) const = 0;
  virtual std::optional<std::int64_t> opt_i64(std::string_view key) const = 0;
  virtual const std::vector<std::string>& str_list(std::string_view key) const = 0;
  virtual std::optional<std::vector<std::string>> opt_str_list(std::string_view key) const = 0;
  virtual const std::vector<std::int64_t>& i64_list(std::string_view key) const = 0;
  virtual const std::map<std::string, std::string>& text_map(std::string_view key) const = 0;
  virtual const json::value& json(std::string_view key) const = 0;
  virtual std::optional<json::value> opt_json(std::string_view key) const = 0;
  virtual const std::vector<ParamSet>& param_sets(std::string_view key) const = 0;
  virtual const SfxMetadata& sfx_metadata(std::string_view key) const = 0;
  virtual const StartOpts& start_opts(std::string_view key) const = 0;

  // Takes the call's reply, for a body that answers later without holding up the thread that
  // called it (a synchronous command runs on the host's event loop). Once taken, a value the
  // body returns is ignored (return `deferred()`); an error it returns answers the call at once.
  virtual Later defer() const = 0;
};

// What a body returns after it has taken its reply with defer().
inline Result deferred() { return json::value(nullptr); }

// The reply of a feature's call that gives a value or an error text.
inline Result reply_of(std::expected<json::value, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

// Takes the reply and hands `work` to the task pool; its outcome becomes the reply. A body does
// its quick part (checks, files written in call order) first, then returns this for the wait.
Result finish_on_pool(const Args& a, std::function<Result()> work);

// Runs the work of a body whose command words a crash of its work itself: a crash inside `work`
// (reported by the panic hook, as every crash of a body is) is answered with `prefix` followed by
// the crash's description ("command <name> panicked: <message>"); the work's own outcome passes
// unchanged.
Result run_work(const Args& a, std::string_view prefix, const std::function<Result()>& work);

using Body = std::function<Result(const Args&)>;

// A body that calls `first` (a feature's lazy start) before every call of `body`.
inline Body after(void (*first)(), Body body) {
  return [first, body = std::move(body)](const Args& a) -> Result {
    first();
    return body(a);
  };
}

// Binds a body to a command of the table. A name that is not in the table is a programming
// error (reported by the panic hook at start). Binding again replaces the body.
void bind(std::string_view name, Body body);

// Whether a body is bound to the command (false for a name not in the table).
bool is_bound(std::string_view name);

}  // namespace tw::cmd
