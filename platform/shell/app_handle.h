// What the program sees of the running shell: windows, events to pages, the UI thread, managed states.
// Free of GTK, so command code and the headless host share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "platform/shell/webview.h"
#include "platform/shell/input_lock.h"

namespace pw::shell {

class AppHandle;

// What the native save-file dialog shows: its title, the file filters offered and the proposed
// file (a bare name, or a path whose folder the dialog opens in).
struct SaveDialogRequest {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };
  std::string title;  // empty: the shell's own
  std::vector<Filter> filters;
  std::string proposed_path;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual AppHandle& app() const = 0;
  // Each may be called from any thread; off the UI thread the work is posted to it and ok answered.
  virtual Status set_title(std::string title) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status set_keep_above(bool on) = 0;
  // Asks the window to close, as its close button does (the close-requested event runs).
  virtual Status close() = 0;

  // The window's Win32 handle; none where the window is not a Win32 one.
  virtual std::optional<std::uint64_t> native_handle() const { return std::nullopt; }
  // Whether the window is fullscreen as its own state events last said; none when it cannot tell.
  // Any thread; never waits for the UI thread.
  virtual std::optional<bool> is_fullscreen() const { return std::nullopt; }
  // Whether the input lock holds keyboard and pointer right now (false while it waits for another
  // program to let go of them); none when it cannot tell. Any thread; never waits for the UI thread.
  virtual std::optional<bool> is_input_held() const { return std::nullopt; }
  // Holds the student in this window (input grab, focus watch, clipboard emptied) or lets go, as
  // far as the desktop allows. Any thread.
  virtual Status set_input_lock(bool on) {
    (void)on;
    return ok();
  }
  // Where the held window reports keys and focus changes; set once before the first lock.
  virtual void set_input_lock_listener(std::shared_ptr<InputLockListener> listener) { (void)listener; }
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused };
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // Focused only
  // CloseRequested only: the window's own page kept ending and is not loaded again, so the window
  // shows nothing but a message asking to close it.
  bool page_lost = false;

  // Only meaningful inside a close-requested event: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  // PageEnded: the engine's process behind a window's own page ended while the program goes on.
  enum class Kind { Ready, ExitRequested, Exit, Window, PageEnded };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;  // ExitRequested only
  std::string window_label;      // Window and PageEnded only
  WindowEvent window_event;      // Window only
  bool page_reloading = false;   // PageEnded only: the page is being loaded again (else it was given up)
};

// Values handed to commands by type; each type once, living as long as the registry.
class StateRegistry {
 public:
  template <class T>
  Status manage(std::shared_ptr<T> value) {
    auto [it, fresh] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!fresh) return error(std::string("state of type ") + typeid(T).name() + " is already managed");
    return ok();
  }
  // nullptr when the type was never registered.
  template <class T>
  T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // nullptr when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Delivers an event with a payload (compact JSON text) to every page listening for it. Any thread.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Runs the closure on the UI thread later. Any thread.
  virtual void post_to_ui(std::function<void()> closure) = 0;
  virtual bool on_ui_thread() const = 0;
  // Asks the program to end with the given status; the exit-requested run event follows. Any thread.
  virtual void exit(int code) = 0;
  // Whether the program is on its way out: its last window is closing or a termination signal came
  // (its pages' last work is being waited for), or the exit was requested. Any thread.
  virtual bool is_ending() const { return false; }
  // The native save-file dialog: the chosen path, or none when cancelled.
  // Blocks until the student answers; call it off the UI thread.
  virtual Result<std::optional<std::string>> save_file_dialog(SaveDialogRequest request) = 0;

  // A web view placed inside a window (not a window's own page); nullptr when none has that label.
  virtual std::shared_ptr<WebView> webview(std::string_view /*label*/) { return nullptr; }
  // Creates a child web view in the window. UI thread. Hosts without web views refuse.
  virtual Result<std::shared_ptr<WebView>> create_child_webview(std::string_view window_label, ChildWebViewSettings) {
    return error("this host shows no web views (window " + std::string(window_label) + ")");
  }
  // Closes a child web view: it goes from its window with its page, and the engine process that drew
  // it ends. The label is free again at once. Nothing to do when no view has that label. UI thread.
  virtual Status close_child_webview(std::string_view /*label*/) { return ok(); }

  virtual const StateRegistry& states() const = 0;
  template <class T>
  T* state() const {
    return states().get<T>();
  }
};

}  // namespace pw::shell
