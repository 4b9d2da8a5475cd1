/*
 * Writes a KeyEvent through the shared table writer, leaving out "suspicious" whenever it is
 * false.
 */
#include "documents/activity.h"

namespace pw::json {

void Codec<documents::KeyEvent>::write(Writer& w, const documents::KeyEvent& e) {
  documents::detail::write_table<documents::detail::KeyEventFields>(
      w, e, [](std::string_view name, const documents::KeyEvent& k) { return name == "suspicious" && !k.suspicious; });
}

}  // namespace pw::json
