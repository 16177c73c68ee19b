// Binds the music command bodies: generation, cutting fragments and loops, smart search.
#pragma once
namespace tw {
void register_music_commands();
}
