// The three policies a teacher attaches to an assignment: permissions, editor settings and the
// study browser's rules. AssignmentPolicy's compact form is also signed inside document payloads,
// so its field order and names must never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace pw::records {

struct AssignmentPolicy {
  bool allow_dictation = false;
  bool allow_offline_editing = false;
  bool copy_paste_allowed = false;
  bool export_allowed = false;
  bool images_allowed = false;
  bool require_lockdown = false;
  bool require_permission_to_rejoin = false;
  bool require_fullscreen = false;
  bool show_rubric_to_student = false;

  bool operator==(const AssignmentPolicy&) const = default;

  static constexpr std::string_view json_name = "AssignmentPolicy";
  static constexpr auto json_fields() {
    using P = AssignmentPolicy;
    return std::tuple{json::defaulted("allow_dictation", &P::allow_dictation),
                      json::defaulted("allow_offline_editing", &P::allow_offline_editing),
                      json::defaulted("copy_paste_allowed", &P::copy_paste_allowed),
                      json::defaulted("export_allowed", &P::export_allowed),
                      json::defaulted("images_allowed", &P::images_allowed),
                      json::defaulted("require_lockdown", &P::require_lockdown),
                      json::defaulted("require_permission_to_rejoin", &P::require_permission_to_rejoin),
                      json::defaulted("require_fullscreen", &P::require_fullscreen),
                      json::defaulted("show_rubric_to_student", &P::show_rubric_to_student)};
  }
};

// The member initialisers are the defaults: absent keys take them.
struct EditorPolicy {
  std::string font_family = "times";
  uint16_t font_size = 12;
  std::string line_height = "double";
  bool font_locked = false;

  bool operator==(const EditorPolicy&) const = default;

  static constexpr std::string_view json_name = "EditorPolicy";
  static constexpr auto json_fields() {
    using P = EditorPolicy;
    return std::tuple{json::defaulted("font_family", &P::font_family, +[] { return P{}.font_family; }),
                      json::defaulted("font_size", &P::font_size, +[] { return P{}.font_size; }),
                      json::defaulted("line_height", &P::line_height, +[] { return P{}.line_height; }),
                      json::defaulted("font_locked", &P::font_locked, +[] { return P{}.font_locked; })};
  }
};

// The member initialisers are the defaults, as for EditorPolicy.
struct BrowserPolicy {
  bool browser_enabled = true;
  std::string home_url;
  std::string mode = "whitelist";
  std::vector<std::string> allowed_domains;
  bool log_all_navigation = true;

  bool operator==(const BrowserPolicy&) const = default;

  static constexpr std::string_view json_name = "BrowserPolicy";
  static constexpr auto json_fields() {
    using P = BrowserPolicy;
    return std::tuple{json::defaulted("browser_enabled", &P::browser_enabled, +[] { return P{}.browser_enabled; }),
                      json::defaulted("home_url", &P::home_url, +[] { return P{}.home_url; }),
                      json::defaulted("mode", &P::mode, +[] { return P{}.mode; }),
                      json::defaulted("allowed_domains", &P::allowed_domains, +[] { return P{}.allowed_domains; }),
                      json::defaulted("log_all_navigation", &P::log_all_navigation,
                                      +[] { return P{}.log_all_navigation; })};
  }
};

// File form: json::to_indented; web-application form and the signed policy_snapshot: json::to_compact.
// Whole inputs are read with json::read_bytes (service answers, decrypted buffers) or
// json::read_text (stored files).

}  // namespace pw::records
