#pragma once

namespace cfh {

// `cfhelper serve`: JSON-lines requests on standard input, replies on standard output.
int serve_main(int argc, char** argv);

}  // namespace cfh
