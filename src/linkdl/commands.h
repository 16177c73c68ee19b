// Binds the link downloader's command bodies.
#pragma once
namespace tw {
void register_linkdl_commands();
}
