#include "platform/cpu.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tw::platform {

unsigned logical_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::optional<std::chrono::nanoseconds> process_cpu_time(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!f || !std::getline(f, stat)) return std::nullopt;
  // "pid (name) S ppid …": the name may hold blanks and parentheses; utime and stime are the
  // 12th and 13th fields after the closing one.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return std::nullopt;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 0; i < 11 && in >> field; ++i) {
  }
  if (!(in >> utime >> stime)) return std::nullopt;
  const long tick = ::sysconf(_SC_CLK_TCK);
  if (tick <= 0) return std::nullopt;
  const long double secs = static_cast<long double>(utime + stime) / static_cast<long double>(tick);
  return std::chrono::nanoseconds(static_cast<long long>(secs * 1e9L));
}

}  // namespace tw::platform
