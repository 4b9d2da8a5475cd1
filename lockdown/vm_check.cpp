/*
 * Decides whether the program runs inside a virtual machine. It queries each BIOS value name
 * through "reg", joins the data it finds into one description and lower-cases it. It then tests
 * the lowered text three ways: against vendor substrings anywhere, against short vendor names only
 * as whole ASCII tokens, and against the Hyper-V phrase. get_security_block_reason runs the whole
 * check once through call_once and keeps the result in reason_, so later calls start no process.
 */
#include "lockdown/vm_check.h"

#include "base/debug_log.h"
#include "base/unicode.h"
#include "lockdown/text.h"

namespace pw::lockdown {

namespace {

// These are matched anywhere in the lowered text, so "vmware7,1" hits "vmware".
constexpr std::string_view kVendorSubstrings[] = {"vmware", "virtualbox", "virtualmac", "parallels", "qemu",
                                                  "amazon ec2", "google compute engine", "openstack", "digitalocean"};
// These short names count only as a whole token, so "akvm", "xenon" and "kvm2" do not match.
constexpr std::string_view kVendorTokens[] = {"vbox", "kvm", "xen", "bochs", "bhyve"};
// The phrase needs the manufacturer and the product next to each other, in that order, in the
// joined description.
constexpr std::string_view kHyperVPhrase = "microsoft corporation virtual machine";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Maximal runs of ASCII letters and digits; everything else (non-ASCII letters too) separates.
std::vector<std::string_view> ascii_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && is_ascii_alnum(text[i])) ++i;
    // Empty runs are skipped. The views point into text, which must outlive the result.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_bios_value_output(std::string_view output, std::string_view name) {
  // Decoding comes first, so invalid bytes become U+FFFD before the line and token splitting.
  for (const std::string& raw : output_lines(decode_utf8_lossy(output))) {
    std::string_view line = trim_unicode_white_space(raw);
    if (!line.starts_with(name)) continue;
    std::vector<std::string> tokens = white_space_tokens(line);
    // The value type must be the second token and the data must start at the third. A value with
    // empty data gives only two tokens and is passed over.
    if (tokens.size() < 3 || !tokens[1].starts_with("REG_")) continue;
    std::string data = tokens[2];
    // Runs of white space inside the data shrink to one blank, so "Microsoft    Corporation"
    // becomes "Microsoft Corporation".
    for (size_t i = 3; i < tokens.size(); ++i) data += " " + tokens[i];
    return data;
  }
  return std::nullopt;
}

bool is_virtual_machine_text(std::string_view text) {
  const std::string lower = unicode_lower(text);
  for (std::string_view s : kVendorSubstrings) {
    if (lower.find(s) != std::string::npos) return true;
  }
  for (std::string_view token : ascii_tokens(lower)) {
    for (std::string_view t : kVendorTokens) {
      if (token == t) return true;
    }
  }
  return lower.find(kHyperVPhrase) != std::string::npos;
}

std::optional<std::string> VmCheck::reg_query_bios_value(std::string_view name) {
  // No creation flags: this query shares the program's console.
  auto run = runner_.run(tools_.reg, {"query", std::string(kBiosKey), "/v", std::string(name)}, 0, true);
  // A failed launch or a nonzero exit, which is how reg reports a missing value, gives no value.
  if (!run || run->exit_code != 0) return std::nullopt;
  return parse_bios_value_output(run->stdout_text, name);
}

std::string VmCheck::read_bios_description() {
  std::string out;
  for (std::string_view name : kBiosValueNames) {
    // Found values are joined in kBiosValueNames order by single blanks. Missing values leave no
    // gap.
    if (auto v = reg_query_bios_value(name)) out += (out.empty() ? "" : " ") + *v;
  }
  return out;
}

VirtualMachineDetection VmCheck::detect_virtual_machine() {
  VirtualMachineDetection d;
  d.hardware_model = read_bios_description();
  // An empty description, with no value found, never counts as a virtual machine.
  d.is_virtual_machine = !d.hardware_model.empty() && is_virtual_machine_text(d.hardware_model);
  return d;
}

std::optional<std::string> VmCheck::init_security_block_reason() {
  VirtualMachineDetection d = detect_virtual_machine();
  if (!d.is_virtual_machine) return std::nullopt;
  // The event is logged only when the machine is blocked.
  student_debug_log("security.vm_blocked", "hardware_model=" + debug_quoted(d.hardware_model));
  return std::string(kVirtualMachineReason);
}

std::optional<std::string> VmCheck::get_security_block_reason() {
  // Threads that call together wait for the first one to finish. After that, reason_ is only read.
  std::call_once(once_, [this] { reason_ = init_security_block_reason(); });
  return reason_;
}

}  // namespace pw::lockdown
