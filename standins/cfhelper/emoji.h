// The emoji renderer: one emoji or sticker to a transparent MOV or a PNG.
#pragma once

namespace cfh::emoji {
int emoji_main(int argc, char** argv);  // argv[0] is "emoji"
}
