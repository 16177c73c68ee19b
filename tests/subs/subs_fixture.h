// What the subtitle tests share: a home of their own, an application handle that keeps the
// events, an engine of a few shell lines laid out where the runner looks, and a bridge that
// answers from a script.
#pragma once

#include "core/app.h"
#include "core/folders.h"
#include "core/json.h"
#include "subs/bridge_tasks.h"
#include "subs/jobs.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

// Every event sent to the page, in order.
class EventApp : public App {
 public:
  void emit_all(std::string_view event, const json::value& payload) override {
    std::lock_guard g(m_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  void exit(int) override {}

  struct Event {
    std::string name;
    json::value payload;
  };
  std::vector<Event> events() {
    std::lock_guard g(m_);
    return events_;
  }
  // "stage" of every subs-progress event of the job but the INFO texts, in order (pct appended for "done").
  std::vector<std::string> stages(std::string_view id) {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.name != "subs-progress") continue;
      const auto& o = e.payload.get_object();
      if (o.at("id").get_string() != id) continue;
      std::string s(o.at("stage").get_string());
      if (s == "info") continue;
      if (s == "done") s += o.at("pct").is_double() && o.at("pct").get_double() == 1.0 ? ":1" : ":0";
      out.push_back(s);
    }
    return out;
  }
  // Waits until an event satisfies `pred`, at most `limit`.
  bool wait_for(const std::function<bool(const Event&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, limit, [&] {
      for (auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard g(m_);
    events_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A home in a temporary folder with the event handle installed.
struct SubsHome {
  TempDir tmp{"tw-subs"};
  EventApp app;
  SubsHome() {
    use_home(tmp.root);
    set_app(&app);
  }
  ~SubsHome() {
    subs::set_bridge_runner_for_tests(nullptr);
    set_app(nullptr);
  }
  fs::path data_root() const { return *local_data_root(); }
  fs::path engine_dir() const { return data_root() / "helper" / "cfhelper"; }

  // A job folder with this project.json text.
  fs::path job(const std::string& id, const std::string& project_text) {
    fs::path dir = subs::jobs_dir() / id;
    put(dir / "project.json", project_text);
    return dir;
  }

  // An engine: a shell script run as `cfhelper <args…>`, with the subtitle script beside it.
  void engine(const std::string& script_body, bool with_script = true) {
    fs::path program = engine_dir() / "cfhelper";
    put(program, "#!/bin/sh\n" + script_body + "\n");
    ::chmod(program.c_str(), 0755);
    if (with_script) put(engine_dir() / "_internal" / "subs" / "corvel_subs.py", "# stage entry\n");
  }

  // A style folder: styles.json and catalog.tsv.
  void styles(const std::string& catalog = "base\t\t\tBase\n") {
    put(data_root() / "subs" / "styles.json", R"({"styles":{"base":{}}})");
    put(data_root() / "subs" / "catalog.tsv", catalog);
  }
};

inline json::object parse_object(const std::string& text) { return json::parse(text).value().get_object(); }

}  // namespace tw::test
