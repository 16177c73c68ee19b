// Binds the fonts feature's command bodies.
#pragma once
namespace tw {
void register_fonts_commands();
}
