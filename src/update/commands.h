// The update commands of the page: upd_check, upd_prefetch, upd_install and upd_last_error.
// (upd_relaunch and upd_test_idle, which have nothing to do on this system, the dispatcher
// answers itself.)
#pragma once

namespace tw {
void register_update_commands();
}
