// Binds the emoji command bodies: the catalogue, packs, item files, Lottie texts, renders and
// the renderer's state.
#pragma once
namespace tw {
void register_emoji_commands();
}
