// Saves a document and an assignment record as the program does, between two opens of paths that
// do not exist: the system-call test runs this under strace and reads what lies between them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/app_dirs.h"
#include "base/app_paths.h"
#include "records/assignment.h"
#include "workflow/document_save.h"
#include "workflow/workspace.h"

namespace {

namespace fs = std::filesystem;
using pw::workflow::Workspace;

// An assignment open at any hour, so the save writes.
pw::records::Assignment open_assignment(const std::string& title) {
  pw::records::Assignment a;
  a.id = "a1";
  a.title = title;
  a.course = "English";
  a.classroom_id = "c1";
  a.prompt = "Write.";
  a.created_at = "2024-05-01T08:00:00+02:00";
  a.updated_at = "2024-05-01T08:00:00+02:00";
  a.temporary_access_until = "2999-01-01T00:00:00Z";
  return a;
}

pw::commands::SaveDocumentRequest save_request(const std::string& text) {
  pw::commands::SaveDocumentRequest r;
  r.assignment_id = "a1";
  r.student_name = "Ana Ruiz";
  r.markdown = text;
  r.focused = true;
  return r;
}

void marker(const char* name) {
  const std::string path = std::string("/nonexistent-pw-save-probe/") + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

bool failed(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what, why.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Workspace workspace(pw::AppPaths::under(argv[1]));
  if (auto st = pw::ensure_app_dirs(workspace.paths.app_data); !st && failed("folders", st.error())) return 1;
  if (auto st = workspace.store.save_assignment(open_assignment("Essay")); !st && failed("record", st.error())) return 1;
  // The first save makes the signing key; the traced one only writes the document.
  if (auto r = save_document_blocking(workspace, save_request("first"), false, ""); !r && failed("save", r.error())) return 1;
  marker("begin");
  if (auto r = save_document_blocking(workspace, save_request("second"), false, ""); !r && failed("save", r.error())) return 1;
  if (auto st = workspace.store.save_assignment(open_assignment("Essay 2")); !st && failed("record", st.error())) return 1;
  marker("end");
  return 0;
}
