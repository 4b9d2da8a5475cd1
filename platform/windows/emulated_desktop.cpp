/*
 * Stands in for the Windows desktop calls the program makes: a low-level keyboard hook and its
 * message loop, key input, windows and the foreground, clipboard, hotkeys, raw input, display
 * affinity, cursor clip and broadcasts. All state is guarded by lock_, and set faults make a
 * chosen call fail with a chosen error code. A key goes through deliver(), which queues it and
 * waits while the installing thread's GetMessageW runs the hook outside the lock. apply_locked
 * then fires a matching hotkey or records the key for the foreground window.
 */
#include "platform/windows/emulated_desktop.h"

#include <atomic>

namespace pw::platform::win32 {

namespace {

thread_local DWORD t_last_error = 0;

DWORD this_thread_id() {
  static std::atomic<DWORD> next{1000};
  // Each thread gets a fixed id on its first call, 1000, 1004, 1008 and so on; ids are never
  // reused.
  thread_local DWORD id = next.fetch_add(4);
  return id;
}

// The observation records keep the latest events only: the program's own desktop sees every key
// typed into the real window while it is locked.
constexpr size_t kKeptEvents = 4096;

template <class T>
void keep_latest(std::vector<T>& events) {
  // Drops the oldest entries so at most kKeptEvents remain: with 4100 entries the first 4 go.
  if (events.size() > kKeptEvents) events.erase(events.begin(), events.begin() + (events.size() - kKeptEvents));
}

bool is_alt(DWORD vk) { return vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU; }

// The generic key a left or right key also counts as (VK_LSHIFT is VK_SHIFT too).
std::optional<DWORD> generic_of(DWORD vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return std::nullopt;
  }
}

}  // namespace

EmulatedDesktop::EmulatedDesktop(Clock& clock) : clock_(clock) {}
EmulatedDesktop::~EmulatedDesktop() = default;

Desktop EmulatedDesktop::desktop(ProcessRunner& processes) {
  return Desktop{*this, *this, *this, *this, *this, *this, *this, *this, *this, clock_, processes};
}

DWORD EmulatedDesktop::GetLastError() const { return t_last_error; }
void EmulatedDesktop::set_error(DWORD code) const { t_last_error = code; }

bool EmulatedDesktop::fails(Fault fault) const {
  // Callers hold lock_. A set fault makes the call fail with its stored code as the last error.
  auto it = faults_.find(fault);
  if (it == faults_.end()) return false;
  set_error(it->second);
  return true;
}

void EmulatedDesktop::set_fault(Fault fault, DWORD error_code) {
  std::lock_guard g(lock_);
  faults_[fault] = error_code;
}
void EmulatedDesktop::clear_fault(Fault fault) {
  std::lock_guard g(lock_);
  faults_.erase(fault);
}
void EmulatedDesktop::set_hook_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard g(lock_);
  hook_timeout_ = timeout;
}
void EmulatedDesktop::limit_send_input(std::uint32_t events, DWORD error_code) {
  std::lock_guard g(lock_);
  send_limit_ = std::make_pair(events, error_code);
}

// --- Hook and message loop ---

void EmulatedDesktop::PeekMessageW() {}

HHOOK EmulatedDesktop::SetWindowsHookExW(int idHook, LowLevelKeyboardProc proc) {
  std::lock_guard g(lock_);
  if (fails(Fault::SetWindowsHookEx)) return 0;
  if (idHook != WH_KEYBOARD_LL || !proc) {
    set_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A second install replaces the first hook, and the calling thread becomes the one whose
  // GetMessageW runs it.
  hook_ = std::move(proc);
  hook_thread_ = this_thread_id();
  hook_handle_ += 0x100;
  return hook_handle_;
}

// Blocks until a WM_QUIT for this thread arrives, running queued hook events meanwhile; returns
// only 0 with WM_QUIT, or -1 on the GetMessage fault.
int EmulatedDesktop::GetMessageW(MSG& msg) {
  const DWORD me = this_thread_id();
  std::unique_lock g(lock_);
  if (fails(Fault::GetMessage)) return -1;
  for (;;) {
    // quit_posted_ is a set: several posts before one wait yield a single WM_QUIT.
    if (quit_posted_.erase(me)) {
      msg = MSG{0, WM_QUIT, 0};
      return 0;
    }
    // Only the installing thread's loop runs the hook, as on Windows.
    if (me == hook_thread_ && !hook_queue_.empty()) {
      std::shared_ptr<Pending> p = hook_queue_.front();
      hook_queue_.pop_front();
      // Marks the event as claimed, so a deliver that times out knows it can no longer pull it
      // from the queue.
      p->taken = true;
      LowLevelKeyboardProc proc = hook_;
      // The hook runs without lock_ so it may call back into this object; the shared_ptr keeps the
      // event alive if deliver has already given up.
      g.unlock();
      LRESULT verdict = proc(HC_ACTION, p->message, &p->event);
      g.lock();
      p->verdict = verdict;
      p->done = true;
      changed_.notify_all();
      continue;
    }
    // Any notify_all wakes this, and the loop checks both sources again.
    changed_.wait(g);
  }
}

LRESULT EmulatedDesktop::CallNextHookEx(HHOOK, int, WPARAM, const KBDLLHOOKSTRUCT*) { return 0; }

DWORD EmulatedDesktop::GetCurrentThreadId() const { return this_thread_id(); }

bool EmulatedDesktop::PostThreadMessageW(DWORD threadId, DWORD message) {
  std::lock_guard g(lock_);
  if (message != WM_QUIT) {
    set_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  quit_posted_.insert(threadId);
  changed_.notify_all();
  return true;
}

// --- Input ---

bool EmulatedDesktop::alt_down_locked() const { return down_[VK_MENU] || down_[VK_LMENU] || down_[VK_RMENU]; }

DWORD EmulatedDesktop::modifiers_locked() const {
  DWORD m = 0;
  if (alt_down_locked()) m |= MOD_ALT;
  if (down_[VK_CONTROL] || down_[VK_LCONTROL] || down_[VK_RCONTROL]) m |= MOD_CONTROL;
  if (down_[VK_SHIFT] || down_[VK_LSHIFT] || down_[VK_RSHIFT]) m |= MOD_SHIFT;
  if (down_[VK_LWIN] || down_[VK_RWIN]) m |= MOD_WIN;
  return m;
}

// Callers hold lock_. A key-down matching a hotkey's key and the modifiers already held is
// consumed: recorded in fired_, marked down, never delivered. With Alt held and a hotkey (MOD_ALT,
// VK_TAB), Tab down fires it, while the Tab release reaches the foreground window.
void EmulatedDesktop::apply_locked(const KBDLLHOOKSTRUCT& e) {
  const bool up = (e.flags & LLKHF_UP) != 0;
  // Masked to one byte to index down_; the recorded event keeps the full vkCode.
  const DWORD vk = e.vkCode & 0xFF;
  if (!up) {
    for (const Hotkey& h : hotkeys_) {
      if (h.vk == vk && h.modifiers == modifiers_locked()) {
        fired_.push_back({h.window, h.id});
        down_[vk] = true;
        return;
      }
    }
  }
  down_[vk] = !up;
  // The generic entry follows the latest event of either side, so VK_SHIFT goes up when either
  // shift key is released.
  if (auto g = generic_of(vk)) down_[*g] = !up;
  // Goes to whichever window is foreground at this moment.
  delivered_.push_back({foreground_, e.vkCode, e.flags, e.dwExtraInfo});
  keep_latest(delivered_);
}

bool EmulatedDesktop::deliver(DWORD vk, bool up, bool injected, ULONG_PTR extra) {
  // input_order_ is held through the whole hook wait, so keys from several threads reach the hook
  // and the record one at a time. Returns false only when the hook swallowed the key.
  std::lock_guard order(input_order_);
  std::unique_lock g(lock_);
  KBDLLHOOKSTRUCT e;
  e.vkCode = vk;
  e.flags = (up ? LLKHF_UP : 0) | (injected ? LLKHF_INJECTED : 0);
  // Alt is "down" for its own press and for every other key while it is held.
  const bool alt = up ? (alt_down_locked() && !is_alt(vk)) : (alt_down_locked() || is_alt(vk));
  if (alt) e.flags |= LLKHF_ALTDOWN;
  e.time = static_cast<DWORD>(clock_.unix_ms());
  e.dwExtraInfo = extra;
  const bool sys = alt || vk == VK_F10;
  WPARAM message = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
  // Without a hook, or with the HookSkipped fault, the key is applied directly and never appears
  // in hooked_.
  if (!hook_ || faults_.count(Fault::HookSkipped)) {
    apply_locked(e);
    return true;
  }
  // Records what the hook was offered, including events it then failed to answer in time.
  hooked_.push_back(e);
  keep_latest(hooked_);
  auto p = std::make_shared<Pending>(Pending{e, message});
  hook_queue_.push_back(p);
  changed_.notify_all();
  if (!changed_.wait_for(g, hook_timeout_, [&] { return p->done; })) {
    // The hook took too long: Windows passes the event on without it.
    if (!p->taken) std::erase(hook_queue_, p);
    ++hook_timeouts_;
    apply_locked(e);
    return true;
  }
  // A nonzero verdict swallows the key: no key state changes, no hotkey fires, nothing is
  // delivered.
  if (p->verdict != 0) return false;
  apply_locked(e);
  return true;
}

bool EmulatedDesktop::feed_key(DWORD vk, bool up, bool injected) { return deliver(vk, up, injected, 0); }

// Physical keys are never marked injected and carry no extra info; the verdict is dropped here,
// unlike in feed_key.
void EmulatedDesktop::press_physical(DWORD vk) { deliver(vk, false, false, 0); }
void EmulatedDesktop::release_physical(DWORD vk) { deliver(vk, true, false, 0); }

std::uint32_t EmulatedDesktop::SendInput(const std::vector<INPUT>& inputs) {
  // The fault and limit are read under lock_, which is released because deliver takes it per key.
  // A limit of 2 with five inputs delivers two, returns 2 and sets the limit's error code.
  std::uint32_t allowed = static_cast<std::uint32_t>(inputs.size());
  {
    std::lock_guard g(lock_);
    if (fails(Fault::SendInput)) return 0;
    if (send_limit_ && send_limit_->first < allowed) allowed = send_limit_->first;
  }
  std::uint32_t sent = 0;
  for (const INPUT& in : inputs) {
    if (sent == allowed) break;
    // The first non-keyboard input ends the batch; without a limit the last error is then
    // ERROR_INVALID_PARAMETER.
    if (in.type != INPUT_KEYBOARD) break;
    // Marked injected, with the caller's dwExtraInfo passed to the hook; a key the hook swallows
    // still counts as sent.
    deliver(in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0, true, in.ki.dwExtraInfo);
    ++sent;
  }
  if (sent < inputs.size()) {
    std::lock_guard g(lock_);
    set_error(send_limit_ ? send_limit_->second : ERROR_INVALID_PARAMETER);
  }
  return sent;
}

// --- Windows ---

HWND EmulatedDesktop::create_window(std::string class_name, std::string title, std::string image_name, bool visible) {
  std::lock_guard g(lock_);
  HWND h = next_window_;
  next_window_ += 0x10;
  windows_[h] = WindowInfo{std::move(class_name), std::move(title), std::move(image_name), visible, WDA_NONE};
  // The first visible window becomes foreground when there is none; an invisible one never does
  // here.
  if (foreground_ == 0 && visible) foreground_ = h;
  return h;
}

HWND EmulatedDesktop::GetForegroundWindow() const {
  std::lock_guard g(lock_);
  return foreground_;
}

bool EmulatedDesktop::SetForegroundWindow(HWND window) {
  std::lock_guard g(lock_);
  if (fails(Fault::SetForegroundWindow)) return false;
  if (!windows_.count(window)) {
    set_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  foreground_ = window;
  return true;
}

std::vector<HWND> EmulatedDesktop::EnumWindows() const {
  std::lock_guard g(lock_);
  std::vector<HWND> out;
  for (const auto& [h, info] : windows_) out.push_back(h);
  return out;
}

HWND EmulatedDesktop::FindWindowW(const std::string& className, const std::string& title) const {
  std::lock_guard g(lock_);
  for (const auto& [h, info] : windows_) {
    if ((className.empty() || info.class_name == className) && (title.empty() || info.title == title)) return h;
  }
  return 0;
}

HWND EmulatedDesktop::FindWindowExW(HWND after, const std::string& className, const std::string& title) const {
  std::lock_guard g(lock_);
  // Starts strictly after `after`, so passing the previous result continues the search past it.
  for (auto it = windows_.upper_bound(after); it != windows_.end(); ++it) {
    const WindowInfo& info = it->second;
    if ((className.empty() || info.class_name == className) && (title.empty() || info.title == title)) return it->first;
  }
  return 0;
}

std::string EmulatedDesktop::GetClassNameW(HWND window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  // An unknown window gives an empty string without setting the last error.
  return it == windows_.end() ? std::string() : it->second.class_name;
}

std::string EmulatedDesktop::GetWindowTextW(HWND window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : it->second.title;
}

std::string EmulatedDesktop::GetWindowProcessImageName(HWND window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : it->second.image_name;
}

bool EmulatedDesktop::ShowWindow(HWND window, int command) {
  std::lock_guard g(lock_);
  if (fails(Fault::ShowWindow)) return false;
  auto it = windows_.find(window);
  if (it == windows_.end()) {
    set_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool was = it->second.visible;
  it->second.visible = command != SW_HIDE;
  return was;  // as Windows: whether it was visible before
}

bool EmulatedDesktop::IsWindowVisible(HWND window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.visible;
}

// --- Clipboard ---

bool EmulatedDesktop::OpenClipboard() {
  std::lock_guard g(lock_);
  if (fails(Fault::OpenClipboard)) return false;
  // One open at a time, whichever thread opened it: a second open fails with ERROR_ACCESS_DENIED
  // until CloseClipboard.
  if (clipboard_open_) {
    set_error(ERROR_ACCESS_DENIED);
    return false;
  }
  clipboard_open_ = true;
  return true;
}

bool EmulatedDesktop::CloseClipboard() {
  std::lock_guard g(lock_);
  bool was = clipboard_open_;
  clipboard_open_ = false;
  return was;
}

bool EmulatedDesktop::EmptyClipboard() {
  std::lock_guard g(lock_);
  if (fails(Fault::EmptyClipboard)) return false;
  if (!clipboard_open_) {
    set_error(ERROR_ACCESS_DENIED);
    return false;
  }
  clipboard_.reset();
  return true;
}

std::optional<std::string> EmulatedDesktop::GetClipboardText() const {
  std::lock_guard g(lock_);
  if (!clipboard_open_) {
    set_error(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  // Also nullopt for an empty clipboard, but then without setting the last error.
  return clipboard_;
}

bool EmulatedDesktop::SetClipboardText(const std::string& text) {
  std::lock_guard g(lock_);
  if (fails(Fault::SetClipboardData)) return false;
  if (!clipboard_open_) {
    set_error(ERROR_ACCESS_DENIED);
    return false;
  }
  clipboard_ = text;
  return true;
}

// Sets the content as another program would, ignoring the open state and faults.
void EmulatedDesktop::set_clipboard_owner_text(std::optional<std::string> text) {
  std::lock_guard g(lock_);
  clipboard_ = std::move(text);
}

// --- Hotkeys, raw input, affinity, cursor, broadcast ---

bool EmulatedDesktop::RegisterHotKey(HWND window, int id, DWORD modifiers, DWORD vk) {
  std::lock_guard g(lock_);
  if (fails(Fault::RegisterHotKey)) return false;
  for (const Hotkey& h : hotkeys_) {
    // A modifiers and key pair can be registered once across all windows.
    if (h.modifiers == modifiers && h.vk == vk) {
      set_error(ERROR_HOTKEY_ALREADY_REGISTERED);
      return false;
    }
  }
  hotkeys_.push_back({window, id, modifiers, vk});
  return true;
}

bool EmulatedDesktop::UnregisterHotKey(HWND window, int id) {
  std::lock_guard g(lock_);
  if (fails(Fault::UnregisterHotKey)) return false;
  auto n = std::erase_if(hotkeys_, [&](const Hotkey& h) { return h.window == window && h.id == id; });
  if (n == 0) set_error(ERROR_INVALID_PARAMETER);
  return n > 0;
}

bool EmulatedDesktop::RegisterRawKeyboardInput(HWND window, DWORD flags) {
  std::lock_guard g(lock_);
  if (fails(Fault::RegisterRawInputDevices)) return false;
  // RIDEV_REMOVE drops every registered window, not only the one given.
  if (flags & RIDEV_REMOVE) raw_input_.clear();
  else raw_input_.insert(window);
  return true;
}

bool EmulatedDesktop::SetWindowDisplayAffinity(HWND window, DWORD affinity) {
  std::lock_guard g(lock_);
  if (fails(Fault::SetWindowDisplayAffinity)) return false;
  auto it = windows_.find(window);
  if (it == windows_.end()) {
    set_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  it->second.affinity = affinity;
  return true;
}

bool EmulatedDesktop::ClipCursor(const std::optional<RECT>& rect) {
  std::lock_guard g(lock_);
  if (fails(Fault::ClipCursor)) return false;
  clip_ = rect;
  return true;
}

int EmulatedDesktop::GetSystemMetrics(int index) const {
  std::lock_guard g(lock_);
  switch (index) {
    // For a screen_ of {-1920, 0, 1920, 1080} the origin is -1920 and the width 3840; other
    // indexes give 0.
    case SM_XVIRTUALSCREEN: return screen_.left;
    case SM_YVIRTUALSCREEN: return screen_.top;
    case SM_CXVIRTUALSCREEN: return screen_.right - screen_.left;
    case SM_CYVIRTUALSCREEN: return screen_.bottom - screen_.top;
    default: return 0;
  }
}

void EmulatedDesktop::set_virtual_screen(RECT screen) {
  std::lock_guard g(lock_);
  screen_ = screen;
}

bool EmulatedDesktop::SendMessageTimeoutW(HWND, DWORD message, const std::string& area, DWORD) {
  std::lock_guard g(lock_);
  if (fails(Fault::SendMessageTimeout)) return false;
  broadcasts_.push_back({message, area});
  return true;
}

// --- Observation ---

std::vector<DeliveredKey> EmulatedDesktop::delivered_keys() const {
  std::lock_guard g(lock_);
  return delivered_;
}
std::vector<DeliveredKey> EmulatedDesktop::delivered_to(HWND window) const {
  std::lock_guard g(lock_);
  std::vector<DeliveredKey> out;
  for (const auto& k : delivered_) {
    if (k.window == window) out.push_back(k);
  }
  return out;
}
std::vector<KBDLLHOOKSTRUCT> EmulatedDesktop::hooked_events() const {
  std::lock_guard g(lock_);
  return hooked_;
}
bool EmulatedDesktop::key_down(DWORD vk) const {
  std::lock_guard g(lock_);
  return down_[vk & 0xFF];
}
std::vector<FiredHotkey> EmulatedDesktop::fired_hotkeys() const {
  std::lock_guard g(lock_);
  return fired_;
}
// Reads regardless of the open state, unlike GetClipboardText.
std::optional<std::string> EmulatedDesktop::clipboard_text() const {
  std::lock_guard g(lock_);
  return clipboard_;
}
std::vector<Broadcast> EmulatedDesktop::broadcasts() const {
  std::lock_guard g(lock_);
  return broadcasts_;
}
std::optional<RECT> EmulatedDesktop::cursor_clip() const {
  std::lock_guard g(lock_);
  return clip_;
}
DWORD EmulatedDesktop::display_affinity(HWND window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it == windows_.end() ? WDA_NONE : it->second.affinity;
}
std::set<HWND> EmulatedDesktop::raw_input_windows() const {
  std::lock_guard g(lock_);
  return raw_input_;
}
std::uint64_t EmulatedDesktop::hook_timeouts() const {
  std::lock_guard g(lock_);
  return hook_timeouts_;
}

namespace {

struct EmulatedMachine {
  // Declared before desktop, so it is built first and the desktop's reference to it is valid.
  SystemClock clock;
  PosixProcessRunner processes;
  EmulatedDesktop desktop{clock};
};

EmulatedMachine& emulated_machine() {
  // Never destroyed: threads that outlive main may still use it.
  static EmulatedMachine* machine = new EmulatedMachine;
  return *machine;
}

}  // namespace

Desktop this_machine() { return emulated_machine().desktop.desktop(emulated_machine().processes); }

EmulatedDesktop& this_machine_desktop() { return emulated_machine().desktop; }

}  // namespace pw::platform::win32
