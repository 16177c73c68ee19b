// The bodies the account's telemetry posts, each key in the order the server reads them.
#pragma once

#include "core/json_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tw::account {

// One event of an analytics batch; `age` is the whole seconds it waited in the queue.
struct UsageEventOut {
  std::string event;
  std::string payload;
  std::uint64_t age = 0;
};
BOOST_DESCRIBE_STRUCT(UsageEventOut, (), (event, payload, age))

struct AnalyticsBody {
  std::string hwid;
  std::string version;
  std::string os;
  bool dev = false;
  std::string session;
  std::string token;
  std::vector<UsageEventOut> events;
};
BOOST_DESCRIBE_STRUCT(AnalyticsBody, (), (hwid, version, os, dev, session, token, events))

struct PingBody {
  std::string token;
  std::string hwid;
  std::string os;
  std::string os_ver;
  std::string version;
  bool dev = false;
  std::string session;
  bool visible = false;
  bool active = false;
  std::string view;
  std::uint64_t uptime = 0;
};
BOOST_DESCRIBE_STRUCT(PingBody, (), (token, hwid, os, os_ver, version, dev, session, visible, active, view, uptime))

struct ErrorReportBody {
  std::string hwid;
  std::string version;
  std::string os;
  bool dev = false;
  std::string session;
  std::string error_text;
  std::string log_tail;
};
BOOST_DESCRIBE_STRUCT(ErrorReportBody, (), (hwid, version, os, dev, session, error_text, log_tail))

}  // namespace tw::account
