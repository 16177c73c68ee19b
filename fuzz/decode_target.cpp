// The body of the argument-decoder fuzz target, compiled with the program's own compiler: one
// input is a command picked from the table and a JSON argument object, decoded as a call would.
#include "commands/decode.h"
#include "commands/table.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int tw_fuzz_decode_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using namespace tw::cmd;
  auto all = all_commands();
  const Entry& e = all[data[0] % all.size()];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = tw::json::parse_strict(text);
  if (!parsed) return 0;
  const tw::json::value& args = parsed->v;
  // As the dispatcher does: every parameter of the picked command, in order.
  for (const Param& p : e.param_list()) (void)decode(p, e.name, args);
  // Every kind against the whole value and against each member.
  for (int k = static_cast<int>(Kind::Str); k <= static_cast<int>(Kind::StartOpts); ++k) {
    (void)decode_member(static_cast<Kind>(k), args);
    if (const auto* o = args.if_object())
      for (const auto& m : *o) (void)decode_member(static_cast<Kind>(k), m.value());
  }
  // The records and their JSON forms.
  if (auto m = sfx_metadata_from_json(args)) (void)tw::json::write(to_json(*m));
  if (auto s = start_opts_from_json(args)) (void)tw::json::write(to_json(*s));
  (void)param_set_from_json(args);
  (void)category_settings_from_json(args);
  return 0;
}
