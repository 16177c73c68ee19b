// The one road from a transport into the native side: a call by name with one argument object,
// answered exactly once through the reply function (from any thread).
#pragma once

#include "commands/reply.h"
#include "core/json.h"

#include <functional>
#include <string>
#include <string_view>

namespace tw::cmd {

// ok: success with the reply; !ok: failure, the reply is a JSON string (the error text). A reply
// given as text (Reply::text) goes into the transport's frame as it is.
using ReplyFn = std::function<void(bool ok, Reply r)>;

// Synchronous commands decode and run on the calling thread; asynchronous ones on the task pool,
// replying when their task ends. A synchronous body that must wait takes its reply
// (Args::defer) and finishes it from elsewhere, so the calling thread is free at once.
void invoke(std::string_view name, json::value args, std::string window, ReplyFn reply);

// `--list-commands`: every command with its mode and whether its body is bound, one a line.
void print_command_list();

}  // namespace tw::cmd
