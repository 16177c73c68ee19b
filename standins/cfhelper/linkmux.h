// `cfhelper linkmux`: the link downloader's mux engine (linkmux.cpp).
#pragma once

namespace cfh::linkmux {

int linkmux_main(int argc, char** argv);

}  // namespace cfh::linkmux
