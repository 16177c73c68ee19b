// Binds the command bodies of the subtitle jobs.
#pragma once
namespace tw {
void register_subs_commands();
}
