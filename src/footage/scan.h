// Scans of the footage sources: the queue that one worker thread drains in request order, the
// full scan of a source into the library, and the periodic rescan that lists again only the
// folders whose last-write time changed.
#pragma once

#include <string>
#include <vector>

namespace tw::footage {

inline constexpr std::size_t kScanFileLimit = 200'000;
inline constexpr std::size_t kStampBudget = 4000;  // folder stamps over all sources together

// Queues each source not already waiting, marks it as scanning, publishes the state and makes
// sure a worker runs. Called without the footage lock.
void start_source_scan(const std::vector<std::string>& paths);

// Drops the waiting scans of a source (by path key); the one running goes on.
void drop_waiting_scans(const std::string& key);

// One pass over the scanned sources: changed folders are listed again, and a source whose
// recorded folder cannot be read any more is scanned whole.
void rescan_all_sources();

}  // namespace tw::footage
