/*
 * Drives the editor's outgoing drag through its states, then the window events and clipboard
 * around it. begin_drag makes the state Pending and hands out a generation; confirm_drag or
 * cancel_drag answers it, and run_editor_drag waits for that answer, asks the desktop to drag and
 * returns the state to Idle. The state belongs to the whole program, not to a job, so the fixture
 * settles it before each test. Results are read from the events the fake application recorded and
 * from the fake desktop's record.
 */
#include "windows/drag.h"

#include "fakes.h"

#include <fstream>
#include <thread>

using namespace tw;
using namespace tw::windows;
using namespace std::chrono_literals;
using twt::WinTest;

namespace {

class DragTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    cancel_drag();  // a drag of an earlier test may have left its state
    wait_idle();
  }
  // Building a job already calls begin_drag, so the state becomes Pending and any earlier job is
  // outdated. Confirm or cancel only after this call.
  DragJob job(std::optional<std::string> cleanup = std::nullopt, std::chrono::milliseconds wait = 2000ms) {
    DragJob j;
    j.window = app.window("main");
    j.paths = {"/music/a.wav"};
    j.cleanup = std::move(cleanup);
    j.generation = begin_drag();
    j.wait = wait;
    return j;
  }
  // The path is the same on every call, so a later call recreates the file that an earlier job
  // deleted.
  std::string temp_file() {
    auto p = root / "crop.wav";
    std::ofstream(p) << "x";
    return p.string();
  }
  // Cancelled counts as settled, because a cancel with no running job stays in that state. Gives
  // up silently after 300 rounds of 10 ms, about 3 seconds.
  static void wait_idle() {
    for (int i = 0; i < 300 && drag_state() != DragState::Idle && drag_state() != DragState::Cancelled; ++i)
      std::this_thread::sleep_for(10ms);
  }
};

}  // namespace

TEST_F(DragTest, ConfirmedDragRunsAndReportsTheDrop) {
  auto j = job(temp_file());
  auto tmp = *j.cleanup;
  EXPECT_EQ(drag_state(), DragState::Pending);
  // The thread gets its own copy of the job. Confirming may come before or after it starts
  // waiting, since the answer is kept in the shared state.
  std::thread t(run_editor_drag, j);
  confirm_drag();
  t.join();
  EXPECT_EQ(drag_state(), DragState::Idle);
  auto done = app.named("tw-drag-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].window, "main");
  EXPECT_EQ(json::write(done[0].payload), R"({"dropped":true})");
  EXPECT_TRUE(std::filesystem::exists(tmp));  // the drag took place: the file stays
  EXPECT_EQ(json::write(desk->record().at("drags")), R"([{"window":"main","path":"/music/a.wav","paths":["/music/a.wav"],"dropped":true}])");
}

// A refused drop is still a drag that took place, so the file stays; only a drag that never began
// deletes it.
TEST_F(DragTest, RefusedDropReportsFalseAndKeepsTheFile) {
  scenario(R"({"drag":"refused"})");
  auto j = job(temp_file());
  confirm_drag();
  run_editor_drag(j);
  EXPECT_EQ(json::write(app.named("tw-drag-done").at(0).payload), R"({"dropped":false})");
  EXPECT_TRUE(std::filesystem::exists(*j.cleanup));
}

TEST_F(DragTest, CancelledOrTimedOutDragDeletesTheTemporaryFile) {
  auto j = job(temp_file());
  cancel_drag();
  run_editor_drag(j);
  EXPECT_FALSE(std::filesystem::exists(*j.cleanup));
  EXPECT_EQ(drag_state(), DragState::Idle);

  // The short wait makes this run end by its time limit instead of by a cancel, and the outcome
  // must be the same: file gone, state Idle, no event.
  auto k = job(temp_file(), 50ms);  // nobody confirms
  run_editor_drag(k);
  EXPECT_FALSE(std::filesystem::exists(*k.cleanup));
  EXPECT_EQ(drag_state(), DragState::Idle);
  EXPECT_TRUE(app.named("tw-drag-done").empty());
}

TEST_F(DragTest, ConfirmWithoutAPreparedDragChangesNothing) {
  EXPECT_EQ(drag_state(), DragState::Cancelled);  // from SetUp
  auto j = job();
  cancel_drag();
  run_editor_drag(j);
  // The run has used up the cancel, so this confirm meets Idle, where it must have no effect;
  // otherwise the next drag could start without being asked for.
  ASSERT_EQ(drag_state(), DragState::Idle);
  confirm_drag();
  EXPECT_EQ(drag_state(), DragState::Idle);
  cancel_drag();
  EXPECT_EQ(drag_state(), DragState::Cancelled);  // stays until the next preparation
  (void)begin_drag();
  EXPECT_EQ(drag_state(), DragState::Pending);
  cancel_drag();
}

// The generation decides who owns an answer. The old job must notice that a newer one exists and
// leave without touching the shared state.
TEST_F(DragTest, AnOlderDragCannotTakeTheNewerOnesConfirmationNorResetIt) {
  auto old_job = job(temp_file(), 5000ms);
  auto old_tmp = *old_job.cleanup;
  std::thread old_thread(run_editor_drag, old_job);
  // The page prepares again before the old thread saw anything.
  auto fresh = job(std::nullopt, 5000ms);
  confirm_drag();
  old_thread.join();
  // The old thread gave up without dragging, cleaned its own file, and left the new drag alone.
  EXPECT_TRUE(app.named("tw-drag-done").empty());
  EXPECT_FALSE(std::filesystem::exists(old_tmp));
  // Still Confirmed after the old thread ended, so the answer was not consumed and the fresh job
  // can use it below.
  EXPECT_EQ(drag_state(), DragState::Confirmed);
  EXPECT_EQ(drag_generation(), fresh.generation);
  run_editor_drag(fresh);
  EXPECT_EQ(app.named("tw-drag-done").size(), 1u);
  EXPECT_EQ(drag_state(), DragState::Idle);
}

// Paths must be valid UTF-8 to travel as JSON, so the stray byte 0xff becomes U+FFFD, the bytes EF
// BF BD. A cancel reports no paths even when the event carries some.
TEST_F(DragTest, DropsBecomeTwDropExceptDuringTheOwnDrag) {
  auto main = app.fake("main");
  EXPECT_FALSE(on_window_event(*main, {WindowEvent::FileHover, {"/a", "/b"}}));
  EXPECT_FALSE(on_window_event(*main, {WindowEvent::FileDrop, {"/a", "/b", "/c\xff"}}));
  EXPECT_FALSE(on_window_event(*main, {WindowEvent::FileCancel, {"/a"}}));
  auto drops = app.named("tw-drop");
  ASSERT_EQ(drops.size(), 3u);
  EXPECT_EQ(json::write(drops[0].payload), R"({"kind":"hover","paths":["/a","/b"]})");
  EXPECT_EQ(json::write(drops[1].payload), "{\"kind\":\"drop\",\"paths\":[\"/a\",\"/b\",\"/c\xEF\xBF\xBD\"]}");
  EXPECT_EQ(json::write(drops[2].payload), R"({"kind":"cancel","paths":[]})");
  EXPECT_EQ(drops[0].window, "main");
}

// A desktop whose drag lets the test look at the window events while it runs.
class DropDuringDrag : public shell::HeadlessDesktop {
 public:
  // Must be set before a drag runs, because calling an empty function throws.
  std::function<void()> during;
  std::expected<DragOutcome, std::string> drag_files(std::string_view, const std::vector<std::string>&) override {
    during();
    return DragOutcome{true};
  }
};

TEST_F(DragTest, OwnDragIsNotAnnouncedAsADrop) {
  DropDuringDrag d;
  set_desktop(&d);
  auto main = app.fake("main");
  // Runs inside the desktop's drag call, the span in which a hover comes from the program's own
  // files and must not be announced.
  d.during = [&] {
    EXPECT_TRUE(own_drag_active());
    on_window_event(*main, {WindowEvent::FileHover, {"/music/a.wav"}});
  };
  auto j = job();
  confirm_drag();
  run_editor_drag(j);
  EXPECT_FALSE(own_drag_active());
  EXPECT_TRUE(app.named("tw-drop").empty());
  EXPECT_EQ(app.named("tw-drag-done").size(), 1u);
  // The replacement is a local object, so the fixture's desktop goes back before it is destroyed.
  set_desktop(desk.get());
}

// True means the close was handled by hiding the window. The subtitle editor gets false and is
// left visible, so its closing is not taken over here.
TEST_F(DragTest, CloseHidesEveryWindowButTheSubtitleEditor) {
  auto quick = app.fake("quick");
  quick->show();
  EXPECT_TRUE(on_window_event(*quick, {WindowEvent::CloseRequested, {}}));
  EXPECT_FALSE(quick->is_visible());
  auto subs = app.add("subs_editor_1", {800, 600});
  subs->show();
  EXPECT_FALSE(on_window_event(*subs, {WindowEvent::CloseRequested, {}}));
  EXPECT_TRUE(subs->is_visible());
}

TEST_F(DragTest, ClipboardFilesComeFromTheDesktop) {
  EXPECT_TRUE(clipboard_files().empty());
  scenario(R"({"clipboard":["/x/1.wav","/x/2.wav"]})");
  EXPECT_EQ(clipboard_files(), (std::vector<std::string>{"/x/1.wav", "/x/2.wav"}));
}
