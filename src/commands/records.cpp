/*
 * Gives the generic JSON reader and writer a plain function for the command records. The field
 * lists and rules come from the header, so a change of fields is made there.
 */
#include "commands/records.h"

namespace tw::cmd {

json::Res<std::map<std::string, std::string>> text_map_from_json(const json::value& v) {
  return json::from_value<std::map<std::string, std::string>>(v);
}
// The array form is allowed by the rules, so {"id":"a","value":1} and ["a",1] read as the same
// record.
json::Res<ParamSet> param_set_from_json(const json::value& v) { return json::from_value<ParamSet>(v); }
json::Res<CategorySettings> category_settings_from_json(const json::value& v) {
  return json::from_value<CategorySettings>(v);
}
json::Res<SfxMetadata> sfx_metadata_from_json(const json::value& v) {
  return json::from_value<SfxMetadata>(v);
}
json::Res<StartOpts> start_opts_from_json(const json::value& v) { return json::from_value<StartOpts>(v); }

json::value to_json(const CategorySettings& c) { return json::to_value(c); }
json::value to_json(const SfxMetadata& m) { return json::to_value(m); }
json::value to_json(const StartOpts& o) { return json::to_value(o); }

}  // namespace tw::cmd
