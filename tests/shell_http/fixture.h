// The temporary home of these tests (shared with the other topics).
#pragma once

#include "support/temp_home.h"
