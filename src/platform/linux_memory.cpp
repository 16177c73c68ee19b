#include "platform/memory.h"

#include <mimalloc.h>

namespace tw::platform {

void give_back_free_memory() { mi_collect(true); }

}  // namespace tw::platform
