#pragma once

namespace cfh::fprev {

// `cfhelper fprev`: the preview service's JSON-lines requests on standard input, replies and
// progress on standard output; the files it makes go under each request's "out" folder.
int fprev_main(int argc, char** argv);

}  // namespace cfh::fprev
