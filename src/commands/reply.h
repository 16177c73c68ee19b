// What a command answers with: a JSON value, or the JSON text of one that its body has written
// already (a large reply written straight from its records). The transports place such text in
// their frames as it is, so it is neither parsed nor written a second time.
//
//   return json::value(true);                          // a value, as most bodies reply
//   return cmd::Reply::json_text(json::to_text(list)); // text: must be one whole JSON value
#pragma once

#include "core/json.h"

#include <concepts>
#include <memory>
#include <string>
#include <utility>

namespace tw::cmd {

class Reply {
 public:
  Reply() = default;  // null
  template <class V>
    requires std::constructible_from<json::value, V>
  Reply(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: any value a body returns

  // Debug builds check that the text is one JSON value.
  static Reply json_text(std::string text);
  // The same with text kept by its maker, handed on without a copy.
  static Reply json_text(std::shared_ptr<const std::string> text);

  // The text given to json_text; null for a reply made of a value.
  const std::string* text() const { return text_.get(); }
  // The same, shared with its maker (a transport that keeps it until it is written).
  const std::shared_ptr<const std::string>& shared_text() const { return text_; }
  // The reply as a value (text is parsed), for a caller that looks inside it.
  json::value value() const;
  // Writes the reply as the next value of a frame.
  void write(json::Writer& w) const;
  // The reply's compact JSON text.
  std::string to_json() const;

 private:
  json::value v_;
  std::shared_ptr<const std::string> text_;  // shared: a reply may be handed on by copy
};

}  // namespace tw::cmd
