// The application context quillbox hands the shell: identity, window "main", the page's security
// policy, the built-in command permissions and the embedded web application.
#pragma once

#include <string>
#include <string_view>

#include "base/version.h"
#include "platform/shell/config.h"

namespace pw::ui {

using pw::kProductName;
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kStudyBrowserView = "student-browser";

// The page's policy before the shell adds the script hashes to script-src.
std::string content_security_policy(std::string_view service_origin);

// Built-in commands of the shell that the page may use, and the one it may not.
shell::PermissionSet builtin_permissions();

// 16 x 16 RGBA pixels of the default window icon.
shell::Icon default_window_icon();

// The page setting that names the teacher-service origin; the page's realtime streams connect there.
inline constexpr std::string_view kServiceOriginSetting = "penwright-service-origin";

// Assembles the whole context from constants of the build and the teacher-service origin the
// program talks to: the page may connect to that origin only, and is told it. No failure result.
shell::Context build_app_context(shell::AssetDescriptor assets, std::string_view service_origin);

}  // namespace pw::ui
