// Processor facts of this machine and of one process: how many logical processors there are,
// and how much processor time a process has used so far (user and system time together).
#pragma once

#include <chrono>
#include <optional>

namespace tw::platform {

// The logical processors the system reports; 0 when it cannot tell.
unsigned logical_processors();

// The processor time process `pid` has used since it started, its threads together; none when
// it has ended or its record cannot be read. The difference of two readings over a wall-clock
// interval is its usage in that interval (100 % = one processor busy all along).
std::optional<std::chrono::nanoseconds> process_cpu_time(int pid);

}  // namespace tw::platform
