// cfhelper: the helper engine as the program runs it. One executable, one subcommand a run; each
// subcommand lives in a source file of its own and has a row in the table below.
#include "editor.h"
#include "linkmux.h"
#include "emoji.h"
#include "fprev.h"
#include "serve.h"
#include "subs.h"

#include <cstdio>
#include <string_view>

namespace {

struct Subcommand {
  std::string_view name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
  std::string_view about;
};

constexpr Subcommand kSubcommands[] = {
    {"serve", cfh::serve_main, "answer the sound search's JSON-lines requests on standard input"},
    {"subs", cfh::subs::subs_main, "one stage of a subtitle job: words, phrases, job, restyle, titles, render"},
    {"editor", cfh::editor::editor_main, "the loopback edit server of one subtitle job"},
    {"linkmux", cfh::linkmux::linkmux_main, "join, convert, cut or keep the sound of one link download"},
    {"emoji", cfh::emoji::emoji_main, "one emoji or sticker to a transparent MOV or a PNG"},
    {"fprev", cfh::fprev::fprev_main, "the footage preview service: posters, sheets and copies made by ffmpeg"},
};

int usage(std::FILE* to) {
  std::fprintf(to, "usage: cfhelper <subcommand> [arguments]\n\nsubcommands:\n");
  for (const auto& s : kSubcommands)
    std::fprintf(to, "  %-10.*s %.*s\n", int(s.name.size()), s.name.data(), int(s.about.size()), s.about.data());
  return to == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h") return usage(stdout);
  if (name == "--version") {
    std::puts("cfhelper 1.0.0");
    return 0;
  }
  for (const auto& s : kSubcommands)
    if (s.name == name) return s.run(argc - 1, argv + 1);
  std::fprintf(stderr, "cfhelper: unknown subcommand %s\n", argv[1]);
  return usage(stderr);
}
