// The application part of the GTK shell: building the application and its engine context, serving
// the embedded assets, the UI thread's queue, dialogs, the event loop and run events, the builder.
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "base/debug_log.h"
#include "base/fs.h"
#include "platform/shell/gtk_shell.h"

namespace pw::shell {

// allow_automation combines this with the caller's request, so in builds without the flag a
// request is ignored.
bool automation_compiled_in() {
#ifdef PW_ALLOW_AUTOMATION
  return true;
#else
  return false;
#endif
}

std::vector<std::filesystem::path> engine_storage_folders(const Context& ctx) {
  // An empty identifier falls back to the package name; for example identifier "" and package "p"
  // give ".../p" under both folders.
  const std::string id = ctx.identifier.empty() ? ctx.package_name : ctx.identifier;
  // Order matters: create() reads index 0 as the data folder and index 1 as the cache folder.
  return {std::filesystem::path(g_get_user_data_dir()) / id, std::filesystem::path(g_get_user_cache_dir()) / id};
}

namespace {

// A session bus named in the environment, or the one a user session keeps in the runtime folder.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Only presence is checked; nothing connects to the address.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  // Counts only a socket at "<runtime>/bus"; a missing path or a plain file there means no bus.
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void prepare_toolkit_environment() {
  // Any backend already set is left alone, as is a reachable bus; the memory backend is chosen
  // only when neither exists.
  if (std::getenv("GSETTINGS_BACKEND") || session_bus_reachable()) return;
  ::setenv("GSETTINGS_BACKEND", "memory", 0);
}

namespace gtk {

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // DISPLAY wins when both are set; empty values count as unset, and an empty result is what
  // build() treats as no display.
  if (d && *d) return d;
  if (w && *w) return w;
  return {};
}

namespace {

// The pointer is the GtkShellApp that create() registered with the scheme, so the app must outlive
// its web context.
void serve_cb(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkShellApp*>(app)->serve(req); }

#ifdef PW_ALLOW_AUTOMATION
WebKitWebView* automation_view_cb(WebKitAutomationSession*, gpointer app) {
  // Every view a session asks to create is answered with the existing main view; no new view is
  // made.
  return static_cast<GtkShellApp*>(app)->main_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The info is handed to each session as it starts, then the local reference is dropped.
  webkit_application_info_set_name(info, "quillbox");
  webkit_application_info_set_version(info, 0, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view_cb), app);
}
#endif

}  // namespace

// ------------------------------------------------------------------ building

Status GtkShellApp::create() {
  g_set_application_name(ctx_.product_name.c_str());
  const auto storage = engine_storage_folders(ctx_);
  // The engine makes its folders inside these itself; a private parent keeps them to the user
  // whatever modes it gives them. A folder that cannot be made leaves the engine to try.
  for (const auto& folder : storage) {
    // A failure is logged and passed over, never returned; the engine then tries to make the
    // folder itself.
    if (Status st = create_dirs(folder); !st) {
      student_debug_log("shell.storage_folder_failed",
                        "folder=" + debug_quoted(folder.string()) + " reason=" + debug_quoted(st.error()));
    }
  }
  // engine_storage_folders always returns exactly two paths, so both indices exist.
  const std::string data_dir = (storage[0] / "webview").string();
  const std::string cache_dir = (storage[1] / "webview").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_ctx_ = webkit_web_context_new_with_website_data_manager(data);
  // The context was built from the manager, so the local reference can go here.
  g_object_unref(data);

  std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx_);
  // The scheme is marked secure and CORS-enabled before its handler is registered. No destroy
  // callback is given, so the context never frees the app pointer.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_ctx_, scheme.c_str(), serve_cb, this, nullptr);

#ifdef PW_ALLOW_AUTOMATION
  // Already false unless this build allows automation, because the builder combines both.
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(automation_started_cb), this);
    // A window test's web extensions, in the application's own context only.
    if (const char* folder = std::getenv("PW_AUTOMATION_WEB_EXTENSIONS"); folder && *folder) {
      webkit_web_context_set_web_extensions_directory(web_ctx_, folder);
    }
  }
#endif

  // Pixels are read as 8-bit RGBA rows of width*4 bytes, so a 32×32 icon needs 4096 bytes.
  if (!ctx_.default_icon.rgba.empty()) {
    const Icon& icon = ctx_.default_icon;
    GBytes* px = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
    g_bytes_unref(px);
  }

  // Windows marked not to be created are skipped. The first failure is returned, and later windows
  // are not made.
  for (const WindowConfig& cfg : ctx_.windows) {
    if (!cfg.create) continue;
    if (Status st = create_window(cfg); !st) return st;
  }
  return ok();
}

// ------------------------------------------------------------------ the spell checker

namespace {

// Loading the dictionaries holds the UI thread for tens of milliseconds (over a tenth of a second on
// a busy machine), so it waits until the main page has loaded and had a moment for its first native
// calls; nobody types into the editor that soon.
constexpr guint kSpellCheckingDelayMs = 1000;

gboolean start_spell_checking_cb(gpointer app) {
  static_cast<GtkShellApp*>(app)->start_spell_checking();
  // One shot: the timer is removed after its first run.
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShellApp::on_page_loaded(ViewBinding* b) {
  // Only the first load of the view labelled "main" counts. The flag is set before the timer, so
  // reloads never queue a second start.
  if (spell_checking_ || b->webview_label != "main") return;
  spell_checking_ = true;
  g_timeout_add_full(G_PRIORITY_LOW, kSpellCheckingDelayMs, start_spell_checking_cb, this, nullptr);
}

void GtkShellApp::start_spell_checking() {
  // The editor's own checker marks misspelt words (the hunspell en_US dictionary).
  const gchar* const spelling_languages[] = {"en_US", nullptr};
  // Languages are set before checking is turned on.
  webkit_web_context_set_spell_checking_languages(web_ctx_, spelling_languages);
  webkit_web_context_set_spell_checking_enabled(web_ctx_, TRUE);
}

// ------------------------------------------------------------------ serving the asset table

void GtkShellApp::serve(WebKitURISchemeRequest* req) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  // A null URI is treated as an empty one.
  auto key = asset_key_of(uri ? uri : "");
  guint status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  // The answer depends on the lookup: no key gives 404; a failed lookup gives 500 with the error
  // as body; a missing asset gives 404; otherwise the asset is served with its type.
  if (!key) {
    status = 404;
    body = "Not Found";
  } else if (auto got = ctx_.assets.get(*key); !got) {
    status = 500;
    body = got.error();
  } else if (!got->has_value()) {
    status = 404;
    body = "Not Found";
  } else {
    body = std::move(**got);
    type = std::string(content_type_for(*key));
    // Page settings go only into HTML, and only when there are any.
    if (type.starts_with("text/html") && !ctx_.page_settings.empty()) {
      body = html_with_page_settings(body, ctx_.page_settings);
    }
  }

  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  // Reason phrase: 200 is "OK", 404 is "Not Found", any other status is "Error".
  webkit_uri_scheme_response_set_status(resp, status, status == 200 ? "OK" : status == 404 ? "Not Found" : "Error");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The CSP is added only to a served HTML page; status 200 implies the key was found.
  if (status == 200 && type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", ctx_.served_csp(*key).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // The local references are dropped once the response has been handed to the request.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShellApp::post_to_ui(std::function<void()> closure) {
  using Job = std::function<void()>;
  // The closure is moved to the heap and runs once at default priority. The destroy callback frees
  // it after the source is removed, so it is freed even if it never runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Job*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(closure)), [](gpointer p) { delete static_cast<Job*>(p); });
}

// ------------------------------------------------------------------ dialogs

std::vector<std::string> GtkShellApp::run_file_dialog(const FileDialog& d) {
  // Save wins over directory, and directory over open, when several flags are set.
  GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !d.title.empty() ? d.title : d.save ? "Save" : "Open";
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), main_gtk_window(), action,
                                                          d.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  if (d.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A bare name is proposed in the current folder; a path opens its folder with its name.
    std::string name = d.default_path.substr(d.default_path.find_last_of('/') + 1);
    if (d.default_path.find('/') != std::string::npos && g_path_is_absolute(d.default_path.c_str())) {
      gchar* dir = g_path_get_dirname(d.default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      g_free(dir);
    }
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, d.multiple);
    // When opening, the default path is used as the starting folder only if it is absolute.
    if (!d.default_path.empty() && g_path_is_absolute(d.default_path.c_str())) {
      gtk_file_chooser_set_current_folder(chooser, d.default_path.c_str());
    }
  }
  for (const FileDialog::Filter& f : d.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a glob; "txt" becomes "*.txt".
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  std::vector<std::string> chosen;
  // Any response other than accept, including closing the dialog, yields an empty list.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      // Each name is copied into a std::string before its GLib buffer is freed.
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dlg);
  return chosen;
}

Result<std::optional<std::string>> GtkShellApp::save_file_dialog(SaveDialogRequest request) {
  // Refused unless the builder called enable_dialogs().
  if (!dialogs_) return error("the dialog facility is not enabled");
  FileDialog d;
  d.save = true;
  d.title = std::move(request.title);
  d.default_path = std::move(request.proposed_path);
  for (auto& f : request.filters) d.filters.push_back({std::move(f.name), std::move(f.extensions)});
  // Only the first chosen path is kept; an empty list, meaning cancelled, becomes nullopt.
  auto first = [](std::vector<std::string> v) { return v.empty() ? std::nullopt : std::optional(std::move(v.front())); };
  // On the UI thread the dialog runs directly. Posting and then waiting would block the very
  // thread that must run the job.
  if (on_ui_thread()) return first(run_file_dialog(d));
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  // The request is copied into the job. The calling thread blocks on the future until the UI
  // thread has shown the dialog.
  post_to_ui([this, answer, d, first] { answer->set_value(first(run_file_dialog(d))); });
  return future.get();
}

bool GtkShellApp::run_message_dialog(const MessageDialog& d) {
  // Only "warning" and "error" are recognised; any other kind, including empty, shows as
  // information.
  GtkMessageType type = d.kind == "warning" ? GTK_MESSAGE_WARNING
                        : d.kind == "error"   ? GTK_MESSAGE_ERROR
                                              : GTK_MESSAGE_INFO;
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dlg =
      gtk_message_dialog_new(main_gtk_window(), flags, type, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  // Untitled, a dialog still says which program asks.
  gtk_window_set_title(GTK_WINDOW(dlg), d.title.empty() ? ctx_.product_name.c_str() : d.title.c_str());
  auto label = [](const std::string& given, const char* standard) { return given.empty() ? standard : given.c_str(); };
  // Reject is added before accept so the buttons keep that order. An empty label falls back to the
  // standard mnemonic label.
  switch (d.buttons) {
    case MessageDialog::Buttons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_OK"), GTK_RESPONSE_ACCEPT);
      break;
    case MessageDialog::Buttons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.reject_label, "_Cancel"), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_OK"), GTK_RESPONSE_ACCEPT);
      break;
    case MessageDialog::Buttons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.reject_label, "_No"), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_Yes"), GTK_RESPONSE_ACCEPT);
      break;
  }
  // Enter accepts.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  // Every response but accept counts as refusal, including closing the window.
  bool accepted = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dlg);
  return accepted;
}

// ------------------------------------------------------------------ run events

void GtkShellApp::request_exit(std::optional<int> code) {
  // Later calls are ignored, so the first requested code is the one the process exits with.
  if (exiting_) return;
  exiting_ = true;
  ending_ = true;
  RunEvent re;
  re.kind = RunEvent::Kind::ExitRequested;
  re.exit_code = code;
  // Handlers see the exit request before the loop is quit. A missing code becomes status 0.
  fire(re);
  exit_code_ = code.value_or(0);
  gtk_main_quit();
}

void GtkShellApp::run(RunEventHandler on_run_event) {
  on_run_ = std::move(on_run_event);
  // Signal and close watchers are installed before the loop starts.
  watch_exit_signals();
  watch_closes_behind_dialogs();
  // started() runs once, at high priority, as soon as gtk_main begins dispatching.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer app) -> gboolean {
        static_cast<GtkShellApp*>(app)->started();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  RunEvent re;
  re.kind = RunEvent::Kind::Exit;
  // The exit event fires after gtk_main returns, whether it ended through request_exit or
  // otherwise.
  fire(re);
  // Threads that run for the life of the process are still going; end it without unwinding them.
  std::fflush(nullptr);
  // _exit skips stdio flushing, static destructors and atexit handlers; the fflush above saves
  // buffered output.
  _exit(exit_code_);
}

}  // namespace gtk

// ------------------------------------------------------------------ builder

// ------------------------------------------------------------------ builder

struct Builder::Impl {
  StateRegistry states;
  // Holds only the first error a manage() call reported; build() returns it.
  std::optional<std::string> state_error;
  WindowEventHandler on_window;
  SetupHandler setup;
  CommandHandler handler;
  bool dialogs = false;
  bool automation = false;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

StateRegistry& Builder::states() { return impl_->states; }
void Builder::note(Status st) {
  // Later failures are dropped, so the first one is what build() reports.
  if (!st && !impl_->state_error) impl_->state_error = st.error();
}

Builder& Builder::enable_dialogs() {
  impl_->dialogs = true;
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->on_window = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  impl_->setup = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
Builder& Builder::allow_automation(bool allow) {
  // Always false in builds without automation, whatever is asked.
  impl_->automation = allow && automation_compiled_in();
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context ctx) {
  // A state registration that failed earlier surfaces here, before any display is touched.
  if (impl_->state_error) return error(*impl_->state_error);
  // A setting the shell would silently drop is refused before anything is shown.
  if (Status st = ctx.check_supported(); !st) return error(st.error());
  // Checked before gtk_init_check, so a missing display yields this readable reason instead of a
  // toolkit failure.
  if (gtk::display_name().empty()) {
    return error(
        "no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set; start quillbox in a graphical session "
        "(for example under xvfb-run)");
  }
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open display " + gtk::display_name());
  // The engine's first process starts with the window: by then the environment says how it paints.
  finish_painting_probe();
  // The builder's states and handlers are moved into the app, so the builder's Impl no longer
  // holds them afterwards.
  auto app = std::make_unique<gtk::GtkShellApp>(std::move(ctx), std::move(impl_->states), std::move(impl_->on_window),
                                           std::move(impl_->setup), std::move(impl_->handler), impl_->dialogs,
                                           impl_->automation);
  // If a window cannot be created, the error is returned and the partly built app is destroyed.
  if (Status st = app->create(); !st) return error(st.error());
  return std::unique_ptr<App>(std::move(app));
}


}  // namespace pw::shell
