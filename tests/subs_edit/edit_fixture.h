// What the placing, SRT and edit-session tests share: the subtitle home, a bridge answered from a
// table, and calls of the page's commands through the dispatcher.
#pragma once

#include "commands/dispatch.h"
#include "subs/commands.h"
#include "subs/subs_fixture.h"

#include <future>
#include <map>
#include <mutex>

namespace tw::test {

// The bridge as a test sets it: each op's answer, and every task as it was handed over.
struct FakeBridge {
  std::mutex m;
  std::map<std::string, std::expected<json::value, std::string>> answers;
  std::vector<std::pair<std::string, json::value>> tasks;

  static FakeBridge*& current() {
    static FakeBridge* b = nullptr;
    return b;
  }
  static std::expected<json::value, std::string> run(std::string_view op, const json::value& args) {
    FakeBridge* b = current();
    std::lock_guard g(b->m);
    b->tasks.emplace_back(std::string(op), args);
    auto it = b->answers.find(std::string(op));
    if (it == b->answers.end()) return std::unexpected(std::string("bad_args"));
    return it->second;
  }
  void answer(const std::string& op, const std::string& json_text) {
    std::lock_guard g(m);
    answers[op] = json::parse(json_text).value();
  }
  void fail(const std::string& op, const std::string& word) {
    std::lock_guard g(m);
    answers[op] = std::unexpected(word);
  }
  std::vector<std::string> ops() {
    std::lock_guard g(m);
    std::vector<std::string> out;
    for (auto& [op, a] : tasks) out.push_back(op);
    return out;
  }
  json::value last(const std::string& op) {
    std::lock_guard g(m);
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
      if (it->first == op) return it->second;
    return nullptr;
  }
  void clear() {
    std::lock_guard g(m);
    tasks.clear();
  }
};

// A subtitle home with the bridge faked and the commands bound.
struct EditHome : ::testing::Test {
  SubsHome home;
  FakeBridge bridge;
  void SetUp() override {
    static bool bound = [] {
      register_subs_commands();
      return true;
    }();
    (void)bound;
    FakeBridge::current() = &bridge;
    subs::set_bridge_runner_for_tests(&FakeBridge::run);
  }

  struct Reply {
    bool ok = false;
    json::value v;
    std::string text() const { return (ok ? "ok:" : "err:") + json::write(v); }
  };
  // A command through the dispatcher, waited for.
  Reply call(std::string_view name, const json::value& args) {
    auto done = std::make_shared<std::promise<Reply>>();
    cmd::invoke(name, args, "main", [done](bool ok, cmd::Reply r) { done->set_value(Reply{ok, r.value()}); });
    return done->get_future().get();
  }
  Reply call_id(std::string_view name, const std::string& id) { return call(name, json::object{{"id", id}}); }
};

}  // namespace tw::test
