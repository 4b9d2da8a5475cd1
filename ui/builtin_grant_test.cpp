// Every built-in command the page is granted, called through the headless command host as the page
// would call it; the answers that need a display are checked in the window test.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/test_support.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/shell/command_host.h"
#include "ui/embedded_assets.h"
#include "ui/shell_config.h"

namespace pw::ui {
namespace {

// The page is told of some teacher service; which one plays no part here.
constexpr std::string_view kServiceOrigin = "https://service.test";

using shell::Answer;
using shell::Caller;

// One granted command, its argument object, whether the call should succeed and the exact compact
// JSON answer. The test compares that answer byte for byte.
struct Row {
  std::string command;
  std::string args;  // JSON object text
  bool ok;
  std::string answer;  // JSON text; "*" takes any answer
};

// A marker, not an answer. The test replaces it with the JSON string of unsupported_text for the
// row's command.
constexpr char kUnsupported[] = "unsupported";

// The one monitor of the headless platform: 1920 by 1080 at scale 1, with a work area equal to its
// full size. Current, primary and available monitors all report it.
const std::string kMonitor =
    R"({"name":"headless","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
    R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1080,"width":1920}}})";

// The hand-written rows hold worked answers. For example, resolve joins "/srv", "x", "../y" and
// collapses to "/srv/y"; join restarts at the absolute "/c", giving "/c/d"; directory 14 resolves
// under HOME's data folder plus the app identifier. The point (100, -0.5) lies above the monitor,
// so its answer is null.
std::vector<Row> grant_table() {
  std::vector<Row> rows = {
      {"plugin:app|version", "{}", true, R"("0.1.1")"},
      {"plugin:app|name", "{}", true, R"("Penwright EDU Student")"},
      {"plugin:app|tauri_version", "{}", true, R"("1.0.0")"},
      {"plugin:app|identifier", "{}", true, R"("app.penwright.edu.student")"},
      {"plugin:app|bundle_type", "{}", true, "null"},
      {"plugin:app|register_listener", R"({"event":"back-button","handler":1})", true, "null"},
      {"plugin:app|remove_listener", R"({"event":"back-button","channelId":1})", true, "null"},
      {"plugin:event|listen", R"({"event":"lockdown_violation","handler":1})", true, "1"},
      {"plugin:event|unlisten", R"({"event":"lockdown_violation","id":1})", true, "null"},
      {"plugin:event|emit", R"({"event":"a","payload":{"n":1}})", true, "null"},
      {"plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"b","payload":2})", true,
       "null"},
      {"plugin:webview|get_all_webviews", "{}", true, R"([{"label":"main","windowLabel":"main"}])"},
      {"plugin:webview|webview_position", "{}", true, R"({"x":0,"y":0})"},
      {"plugin:webview|webview_size", "{}", true, R"({"height":920,"width":1400})"},
      {"plugin:webview|internal_toggle_devtools", "{}", false,
       R"("Command plugin:webview|internal_toggle_devtools not allowed")"},
      {"plugin:window|get_all_windows", "{}", true, R"(["main"])"},
      {"plugin:window|scale_factor", R"({"label":"main"})", true, "1.0"},
      {"plugin:window|inner_position", R"({"label":"main"})", true, R"({"x":0,"y":0})"},
      {"plugin:window|outer_position", R"({"label":"main"})", true, R"({"x":0,"y":0})"},
      {"plugin:window|inner_size", R"({"label":"main"})", true, R"({"height":920,"width":1400})"},
      {"plugin:window|outer_size", R"({"label":"main"})", true, R"({"height":920,"width":1400})"},
      {"plugin:window|is_fullscreen", R"({"label":"main"})", true, "false"},
      {"plugin:window|is_minimized", R"({"label":"main"})", true, "false"},
      {"plugin:window|is_maximized", R"({"label":"main"})", true, "false"},
      {"plugin:window|is_focused", R"({"label":"main"})", true, "false"},
      {"plugin:window|is_decorated", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_resizable", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_maximizable", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_minimizable", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_closable", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_visible", R"({"label":"main"})", true, "true"},
      {"plugin:window|is_enabled", R"({"label":"main"})", true, "true"},
      {"plugin:window|title", R"({"label":"main"})", true, R"("Penwright EDU Student")"},
      {"plugin:window|current_monitor", R"({"label":"main"})", true, kMonitor},
      {"plugin:window|primary_monitor", "{}", true, kMonitor},
      {"plugin:window|monitor_from_point", R"({"x":100,"y":-0.5})", true, "null"},
      {"plugin:window|available_monitors", "{}", true, "[" + kMonitor + "]"},
      {"plugin:window|cursor_position", "{}", true, R"({"x":0,"y":0})"},
      {"plugin:window|theme", R"({"label":"main"})", true, R"("light")"},
      {"plugin:window|is_always_on_top", R"({"label":"main"})", true, "false"},
      {"plugin:window|internal_toggle_maximize", R"({"label":"main"})", true, "null"},
      {"plugin:dialog|ask", R"({"message":"Leave?","title":"T","kind":"warning"})", true, "true"},
      {"plugin:dialog|confirm", R"({"message":"Sure?"})", true, "false"},
      {"plugin:dialog|message", R"({"message":"Saved."})", true, R"("Ok")"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":"essay.docx"}})", true, R"("/tmp/essay.docx")"},
      {"plugin:dialog|open", R"({"options":{"multiple":true}})", true, "null"},
      {"plugin:path|resolve_directory", R"({"directory":14,"path":"drafts/a.json"})", true,
       R"("/home/ada/.local/share/app.penwright.edu.student/drafts/a.json")"},
      {"plugin:path|resolve", R"({"paths":["/srv","x","../y"]})", true, R"("/srv/y")"},
      {"plugin:path|normalize", R"({"path":"a//b/./c/../d/"})", true, R"("a/b/d")"},
      {"plugin:path|join", R"({"paths":["a","b/","/c","d"]})", true, R"("/c/d")"},
      {"plugin:path|dirname", R"({"path":"/a/b/essay.docx"})", true, R"("/a/b")"},
      {"plugin:path|extname", R"({"path":"/a/b/essay.docx"})", true, R"("docx")"},
      {"plugin:path|basename", R"({"path":"/a/b/essay.docx","ext":".docx"})", true, R"("essay")"},
      {"plugin:path|is_absolute", R"({"path":"a/b"})", true, "false"},
  };
  // The facilities this shell has no counterpart for.
  for (const char* group : {"image", "menu", "resources", "tray"}) {
    // The whole allowed list is scanned once per group, and each command with that group's prefix
    // gets a row expecting the unsupported failure.
    for (const shell::CommandPermission& p : builtin_permissions().allowed) {
      if (p.command.starts_with(std::string("plugin:") + group + "|")) rows.push_back({p.command, "{}", false, kUnsupported});
    }
  }
  return rows;
}

// On text that does not parse, the failed expectation is reported and an empty value is sent
// anyway, so the call under test still runs.
shell::Payload payload(const std::string& json_text) {
  auto v = json::parse(json_text, json::Input::Text);
  EXPECT_TRUE(v.ok()) << json_text;
  return shell::Payload::from_json(v.ok() ? *v : json::Value());
}

// The folders the path built-ins resolve come from the environment; fix them for the test.
struct DesktopFolders {
  // HOME is fixed so the expected paths such as "/home/ada/.local/share/…" hold on any machine.
  test::ScopedEnv home{"HOME", "/home/ada"};
  test::ScopedEnv data{"XDG_DATA_HOME"};
  test::ScopedEnv config{"XDG_CONFIG_HOME"};
  test::ScopedEnv cache{"XDG_CACHE_HOME"};
  // Unsetting the XDG variables makes the data, config and cache folders fall back to HOME-based
  // defaults; PathCases then sets config again.
  DesktopFolders() {
    data.unset();
    config.unset();
    cache.unset();
  }
};

// The queued answers are consumed in call order. The ask takes true, and the save takes the queued
// file. The confirm and the open find nothing queued, giving false and null.
TEST(BuiltinGrant, EveryGrantedCommandAnswersAsTheShellDefinesIt) {
  DesktopFolders folders;
  shell::CommandHost host(build_app_context(embedded_assets(), kServiceOrigin));
  host.platform().queue_message_answer(true);  // the ask
  host.platform().queue_file_answer({"/tmp/essay.docx"});  // the save; the open is cancelled

  // Each row is checked for both the ok flag and the exact answer text, in table order.
  std::vector<Row> rows = grant_table();
  std::set<std::string> covered;
  for (const Row& r : rows) {
    covered.insert(r.command);
    Answer a = host.call(r.command, payload(r.args));
    std::string want = r.answer == kUnsupported ? json::to_compact(json::Value(shell::unsupported_text(r.command)))
                                                : r.answer;
    EXPECT_EQ(a.ok, r.ok) << r.command << " " << a.json;
    EXPECT_EQ(a.json, want) << r.command;
  }
  // The table is the grant, row for row.
  std::set<std::string> granted;
  // The set comparison shows that no command is missing or extra. The size check on rows also
  // catches a command listed twice, which the set would hide.
  for (const shell::CommandPermission& p : builtin_permissions().allowed) granted.insert(p.command);
  EXPECT_EQ(granted.size(), 93u);
  EXPECT_EQ(covered, granted);
  EXPECT_EQ(rows.size(), granted.size());

  // What the calls did.
  EXPECT_EQ(host.call("plugin:window|is_maximized", payload(R"({"label":"main"})")).json, "true");
  auto messages = host.platform().shown_messages();
  // One dialog per dialog row, in order: ask with YesNo buttons, confirm with OkCancel, message
  // with Ok.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].message, "Leave?");
  EXPECT_EQ(messages[0].title, "T");
  EXPECT_EQ(messages[0].kind, "warning");
  EXPECT_EQ(messages[0].buttons, shell::MessageDialog::Buttons::YesNo);
  EXPECT_EQ(messages[1].buttons, shell::MessageDialog::Buttons::OkCancel);
  EXPECT_EQ(messages[2].buttons, shell::MessageDialog::Buttons::Ok);
  auto files = host.platform().shown_file_dialogs();
  // The save dialog keeps the requested default path; the open dialog keeps the multiple flag.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].save);
  EXPECT_EQ(files[0].default_path, "essay.docx");
  EXPECT_TRUE(files[1].multiple);
  auto emitted = host.emitted();
  // Only emit and emit_to appear here; listen and unlisten produce no emitted events.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "a");
  EXPECT_EQ(emitted[0].payload_json, R"({"n":1})");
  EXPECT_EQ(emitted[1].event, "b");
}

TEST(BuiltinGrant, NoGrantedCommandReachesOtherContentOrOtherWindows) {
  shell::CommandHost host(build_app_context(embedded_assets(), kServiceOrigin));
  // Three callers that differ from the one host.call uses by default. Every granted command must
  // be refused to each of them.
  const Caller callers[] = {{"main", "student-browser", false}, {"main", "main", false}, {"other", "other", true}};
  for (const shell::CommandPermission& p : builtin_permissions().allowed) {
    for (const Caller& c : callers) {
      Answer a = host.call(p.command, payload("{}"), c);
      EXPECT_FALSE(a.ok) << p.command << " " << c.webview_label;
      // The refusal text is the same one a command outside the grant gets, so a caller cannot tell
      // the two cases apart.
      EXPECT_EQ(a.json, json::to_compact(json::Value("Command " + p.command + " not allowed"))) << p.command;
    }
  }
}

// The list includes a command that exists in no plugin; it is refused in the same words as real
// but ungranted ones.
TEST(BuiltinGrant, CommandsOutsideTheGrantAreNotAllowedEvenForThePage) {
  shell::CommandHost host(build_app_context(embedded_assets(), kServiceOrigin));
  for (const char* cmd : {"plugin:window|set_fullscreen", "plugin:window|close", "plugin:window|set_title",
                          "plugin:webview|create_webview", "plugin:app|app_hide", "plugin:dialog|nothing"}) {
    Answer a = host.call(cmd, payload("{}"));
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.json, json::to_compact(json::Value(std::string("Command ") + cmd + " not allowed")));
  }
}

// Each case checks the ok flag and the exact answer text, including the error texts for bad
// arguments, traversal and paths with no parent, basename or extension.
TEST(BuiltinGrant, PathCases) {
  DesktopFolders folders;
  test::TempDir config;
  // Setting the config folder after DesktopFolders unset it points it at the temp directory, which
  // case 3 then resolves under.
  folders.config.set(config.path().string());
  {
    // The inner block closes the stream, so the file is complete before the host is built. The
    // download entry expands $HOME to "/home/ada/Downloads", while the relative music entry makes
    // directory 1 unknown.
    std::ofstream dirs(config.path() / "user-dirs.dirs");
    dirs << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"relative\"\n";
  }
  shell::CommandHost host(build_app_context(embedded_assets(), kServiceOrigin));
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  };
  // A path under directory 14 that climbs out with "../" or is absolute gets the traversal error.
  // A directory given as a string is an argument error, not an unknown path.
  const Case cases[] = {
      {"resolve_directory", R"({"directory":7})", true, R"("/home/ada/Downloads")"},
      {"resolve_directory", R"({"directory":3,"path":"x"})", true, "\"" + config.path().string() + "/x\""},
      {"resolve_directory", R"({"directory":21})", true, R"("/home/ada")"},
      {"resolve_directory", R"({"directory":17})", true, R"("/home/ada/.local/share/app.penwright.edu.student/logs")"},
      {"resolve_directory", R"({"directory":1})", false, R"("unknown path")"},  // not absolute in the file
      {"resolve_directory", R"({"directory":6})", false, R"("unknown path")"},  // not in the file
      {"resolve_directory", R"({"directory":11})", false, R"("unknown path")"},
      {"resolve_directory", R"({"directory":99})", false, R"("unknown path")"},
      {"resolve_directory", R"({"directory":14,"path":"../../.bashrc"})", false,
       R"("cannot traverse directory, rewrite the path without the use of `../`")"},
      {"resolve_directory", R"({"directory":14,"path":"/etc/passwd"})", false,
       R"("cannot traverse directory, rewrite the path without the use of `../`")"},
      {"resolve_directory", R"({"directory":"14"})", false,
       R"("invalid args `directory` for command `resolve_directory`")"},
      {"normalize", R"({"path":"/../a/.."})", true, R"("/")"},
      {"normalize", R"({"path":""})", true, R"(".")"},
      {"normalize", R"({"path":"../a/./b/.."})", true, R"("../a")"},
      {"join", R"({"paths":[]})", true, R"(".")"},
      {"join", R"({"paths":["a",3]})", false, R"("invalid args `paths` for command `join`")"},
      {"dirname", R"({"path":"/"})", false, R"("Couldn't get the parent directory")"},
      {"dirname", R"({"path":"essay.docx"})", true, R"(".")"},
      {"basename", R"({"path":"/a/b/"})", true, R"("b")"},
      {"basename", R"({"path":"/a/notes.txt","ext":"docx"})", true, R"("notes.txt")"},
      {"basename", R"({"path":"/"})", false, R"("Couldn't get the basename")"},
      {"extname", R"({"path":"/a/.profile"})", false, R"("Couldn't get the extension of the file")"},
      {"extname", R"({"path":"a.tar.gz"})", true, R"("gz")"},
      {"is_absolute", R"({"path":"/x"})", true, "true"},
      {"is_absolute", R"({})", false, R"("invalid args `path` for command `is_absolute`")"},
  };
  // Every command here is looked up under the path plugin's prefix.
  for (const Case& c : cases) {
    Answer a = host.call(std::string("plugin:path|") + c.command, payload(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args << " " << a.json;
    EXPECT_EQ(a.json, c.answer) << c.command << " " << c.args;
  }
}

TEST(BuiltinGrant, ArgumentErrors) {
  shell::CommandHost host(build_app_context(embedded_assets(), kServiceOrigin));
  // An unknown window label is an error of its own, distinct from a refused command.
  EXPECT_EQ(host.call("plugin:window|title", payload(R"({"label":"nowhere"})")).json, R"("window not found")");
  EXPECT_EQ(host.call("plugin:window|monitor_from_point", payload(R"({"x":"1","y":2})")).json,
            R"("invalid args `x` for command `monitor_from_point`")");
  EXPECT_EQ(host.call("plugin:event|emit_to", payload(R"({"target":"main","event":"bad name"})")).json,
            R"("invalid event name `bad name`")");
  // Unlike (100, -0.5) in the grant table, the point (10, 10) lies inside the headless monitor, so
  // the whole monitor comes back.
  EXPECT_EQ(host.call("plugin:window|monitor_from_point", payload(R"({"x":10,"y":10})")).json, kMonitor);
}

}  // namespace
}  // namespace pw::ui
