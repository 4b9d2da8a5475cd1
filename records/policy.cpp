/*
 * Gives each of the three assignment policies its serializers and readers, all as single calls
 * into the json record layer. Indented output serves stored records and compact output the
 * web-application form, while bytes or text input picks json::read_bytes or json::read_text. The
 * default_* functions simply value-initialise, so the member initialisers supply every default.
 */
#include "records/policy.h"

namespace pw::records {

EditorPolicy default_editor_policy() { return EditorPolicy{}; }
BrowserPolicy default_browser_policy() { return BrowserPolicy{}; }

std::string serialize_assignment_policy(const AssignmentPolicy& p) { return json::to_indented(p); }
// serialize_assignment_policy_ui and serialize_assignment_policy_compact return the same
// json::to_compact text.
std::string serialize_assignment_policy_ui(const AssignmentPolicy& p) { return json::to_compact(p); }
std::string serialize_assignment_policy_compact(const AssignmentPolicy& p) { return json::to_compact(p); }
std::string serialize_editor_policy(const EditorPolicy& p) { return json::to_indented(p); }
std::string serialize_editor_policy_ui(const EditorPolicy& p) { return json::to_compact(p); }
std::string serialize_browser_policy_record(const BrowserPolicy& p) { return json::to_indented(p); }
// Unlike the other two policies, the unsuffixed browser serializer gives the compact form. The
// indented one is serialize_browser_policy_record.
std::string serialize_browser_policy(const BrowserPolicy& p) { return json::to_compact(p); }

Result<AssignmentPolicy> read_assignment_policy(std::string_view bytes) {
  return json::read_bytes<AssignmentPolicy>(bytes);
}
Result<AssignmentPolicy> read_assignment_policy_text(std::string_view text) {
  return json::read_text<AssignmentPolicy>(text);
}
Result<EditorPolicy> read_editor_policy(std::string_view bytes) { return json::read_bytes<EditorPolicy>(bytes); }
Result<EditorPolicy> read_editor_policy_text(std::string_view text) { return json::read_text<EditorPolicy>(text); }
Result<BrowserPolicy> read_browser_policy(std::string_view bytes) { return json::read_bytes<BrowserPolicy>(bytes); }
Result<BrowserPolicy> read_browser_policy_text(std::string_view text) { return json::read_text<BrowserPolicy>(text); }

}  // namespace pw::records
