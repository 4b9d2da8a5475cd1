// quillpost's main routine, apart from the process streams so it can be tested in process.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "platform/shell/ipc.h"

namespace pw::publisher {

struct ProgramOutput {
  int status = 0;    // 0 published, 1 reported failure, 101 unrecoverable
  std::string out;   // written to standard output
  std::string err;   // written to standard error
};

// Standard input from where it stands to its end: its bytes, or the read error's text. A regular
// file is mapped rather than copied.
Result<json::SharedText> read_request_input(int fd);

// Decodes the request, runs it as the "publish_live_session" command through the in-process
// command host with the given handler, and turns the answer into the program's output.
ProgramOutput publish_helper(Result<json::SharedText> input, shell::CommandHandler handler);

}  // namespace pw::publisher
