// The clipboard, touchpad and shell-window steps of a lockdown on an emulated desktop.
#include "lockdown/machine_state.h"

#include <gtest/gtest.h>

#include "lockdown/test_support.h"

namespace pw::lockdown {
namespace {

using namespace platform::win32;
using test_support::LockdownFixture;

// The full paths are written as "key\name", the same form in which the fixture's in-memory
// registry stores a value: the key argument given to reg, a backslash, then the value name.
const std::string kStatus = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status\\Enabled";
const std::string kThree = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\ThreeFingerSlideEnabled";
const std::string kFour = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\FourFingerSlideEnabled";

class MachineStateTest : public LockdownFixture {
 protected:
  MachineState& m() { return lock.machine(); }
  // Touchpad toggle chords sent so far (each is six marked key events).
  size_t chords_sent() {
    size_t n = 0;
    for (const auto& e : desktop.hooked_events()) {
      if (e.dwExtraInfo == touchpad_chord_marker && e.vkCode == VK_F24 && (e.flags & LLKHF_UP) == 0) ++n;
    }
    return n;
  }
};

// before is the clipboard text present when the snapshot is taken (nullopt for no text), restored
// is the text expected after restore_clipboard, and log is the one lockdown_clipboard line
// expected from the restore.
struct ClipboardCase {
  std::optional<std::string> before;
  std::optional<std::string> restored;
  std::string log;
};

TEST_F(MachineStateTest, TheClipboardComesBackAsTheFirstEntryFoundIt) {
  const std::vector<ClipboardCase> cases = {
      {"essay notes", "essay notes", "lockdown_clipboard.restored "},
      {"", "", "lockdown_clipboard.restored "},  // an empty text is a text
      {std::nullopt, std::nullopt, "lockdown_clipboard.restored_empty "},
  };
  // The cases run in order on one MachineState. This works only because restore_clipboard puts the
  // snapshot back to NotTaken, so the next case's first snapshot is taken afresh.
  for (const auto& c : cases) {
    desktop.set_clipboard_owner_text(c.before);
    m().snapshot_clipboard();
    m().clear_clipboard();
    EXPECT_EQ(desktop.clipboard_text(), std::nullopt);
    desktop.set_clipboard_owner_text("copied during the lockdown");
    m().snapshot_clipboard();  // a second entry keeps the first snapshot
    const size_t mark = log_mark();
    m().restore_clipboard();
    EXPECT_EQ(desktop.clipboard_text(), c.restored);
    // Exactly one lockdown_clipboard line is written from the mark on. It is "restored" for any
    // text, including the empty one, and "restored_empty" when the first entry found no text.
    EXPECT_EQ(lines({"lockdown_clipboard"}, mark), std::vector<std::string>{c.log});
    EXPECT_EQ(m().clipboard_snapshot().state, ClipboardSnapshot::State::NotTaken);
  }
  const size_t mark = log_mark();
  m().restore_clipboard();  // nothing saved: nothing done
  EXPECT_TRUE(lines({"lockdown_clipboard"}, mark).empty());
}

TEST_F(MachineStateTest, ClipboardFailuresAreLogged) {
  // Opening the clipboard fails here, so the clear logs open_clipboard. The snapshot taken while
  // it fails still ends in NoText rather than NotTaken, so a failed read counts as taken.
  desktop.set_fault(Fault::OpenClipboard, 5);
  m().clear_clipboard();
  m().snapshot_clipboard();
  EXPECT_EQ(m().clipboard_snapshot().state, ClipboardSnapshot::State::NoText);
  desktop.clear_fault(Fault::OpenClipboard);
  desktop.set_fault(Fault::EmptyClipboard, 5);
  m().clear_clipboard();
  EXPECT_EQ(lines({"lockdown_clipboard.clear_failed"}),
            (std::vector<std::string>{"lockdown_clipboard.clear_failed open_clipboard",
                                      "lockdown_clipboard.clear_failed empty_clipboard"}));
}

// The status reads 1 at capture, so one chord is sent to switch the touchpad off. The gestures are
// zeroed: ThreeFingerSlideEnabled goes from 1 to 0, and the absent FourFingerSlideEnabled is
// created as 0. One settings broadcast names the PrecisionTouchPad area.
TEST_F(MachineStateTest, ATouchpadThatWasOnIsToggledOffAndOnAgainUnlessItIsOn) {
  registry.set(kStatus, 1);
  registry.set(kThree, 1);
  m().capture_touchpad_gestures();
  m().capture_touchpad_status();
  EXPECT_EQ(m().touchpad_state(), TouchpadState::WasOn);
  EXPECT_EQ(chords_sent(), 1u);
  EXPECT_EQ(registry.get(kThree), 0u);
  EXPECT_EQ(registry.get(kFour), 0u);  // absent before: created with 0
  ASSERT_EQ(desktop.broadcasts().size(), 1u);
  EXPECT_EQ(desktop.broadcasts()[0].area, "PrecisionTouchPad");

  // A second entry captures nothing and sends nothing.
  m().capture_touchpad_gestures();
  m().capture_touchpad_status();
  EXPECT_EQ(chords_sent(), 1u);
  EXPECT_EQ(desktop.broadcasts().size(), 1u);

  m().restore_touchpad();  // the status reads 1 (the toggle did not change our fake): no chord
  EXPECT_EQ(chords_sent(), 1u);
  EXPECT_EQ(registry.get(kThree), 1u);
  EXPECT_EQ(registry.get(kFour), std::nullopt);  // deleted again
  EXPECT_EQ(m().touchpad_state(), TouchpadState::NotCaptured);

  // After the restore the state is NotCaptured again, so this capture reads status 1 and sends
  // chord 2.
  m().capture_touchpad_status();
  registry.set(kStatus, 0);  // the chord switched it off
  m().restore_touchpad();
  // Three chords: the first capture, the second capture, and the restore's chord, sent because the
  // status now reads 0 after a capture that found 1.
  EXPECT_EQ(chords_sent(), 3u);

  const size_t broadcasts = desktop.broadcasts().size();
  m().restore_touchpad();  // nothing saved
  EXPECT_EQ(chords_sent(), 3u);
  EXPECT_EQ(desktop.broadcasts().size(), broadcasts);
}

TEST_F(MachineStateTest, AnAbsentStatusKeepsTheGestureFallbackOnly) {
  // No status value exists in the registry, so the state becomes Unavailable. Only the gesture
  // values remain for a later capture to change.
  m().capture_touchpad_status();
  EXPECT_EQ(m().touchpad_state(), TouchpadState::Unavailable);
  EXPECT_EQ(lines({"lockdown_touchpad"}),
            std::vector<std::string>{"lockdown_touchpad.status_unavailable Precision Touchpad status key unavailable; "
                                     "keeping gesture registry fallback active"});
  m().restore_touchpad();
  EXPECT_EQ(chords_sent(), 0u);
}

// The tray, every Shell_SecondaryTrayWnd and the cursor clip are checked through one hide and one
// restore. A second hide on a narrower screen then sets no clip.
TEST_F(MachineStateTest, ShellWindowsAreHiddenAllOfThemAndTheCursorClipped) {
  HWND second1 = desktop.create_window("Shell_SecondaryTrayWnd", "", "explorer.exe");
  HWND second2 = desktop.create_window("Shell_SecondaryTrayWnd", "", "explorer.exe");
  desktop.set_virtual_screen(RECT{-100, 0, -35, 200});  // 65 wide
  m().hide_shell_windows();
  EXPECT_FALSE(desktop.IsWindowVisible(tray));
  EXPECT_FALSE(desktop.IsWindowVisible(second1));
  EXPECT_FALSE(desktop.IsWindowVisible(second2));
  // The expected clip is the virtual screen shrunk by 32 on every side. Left -100+32 = -68 and
  // right -35-32 = -67 give one pixel; top 0+32 = 32 and bottom 200-32 = 168.
  EXPECT_EQ(desktop.cursor_clip(), (RECT{-68, 32, -67, 168}));
  m().restore_shell_windows();
  EXPECT_TRUE(desktop.IsWindowVisible(second2));
  EXPECT_EQ(desktop.cursor_clip(), std::nullopt);
  desktop.set_virtual_screen(RECT{0, 0, 64, 200});
  m().hide_shell_windows();
  // A screen 64 wide shrunk by 32 on each side leaves no width (32 to 32), and then no clip is
  // expected at all.
  EXPECT_EQ(desktop.cursor_clip(), std::nullopt);
}

}  // namespace
}  // namespace pw::lockdown
