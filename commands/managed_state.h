// The states the shell manages for the commands that take the arguments "runtime" and "browser".
// A call of such a command is rejected when its state is not managed.
#pragma once

#include "commands/command.h"

namespace pw::commands {

// The type of the state behind a state argument. Its owner names it: the empty "runtime" below, the
// study browser's "browser" in browser/state.h. Left undefined for any other argument, so a
// registration that needs a state its owner did not name does not compile.
template <Arg A>
struct ManagedState;

// The application's managed state ("runtime"). Empty: the mutable state is process-wide.
struct StudentRuntime {};

template <>
struct ManagedState<Arg::Runtime> {
  using type = StudentRuntime;
};

}  // namespace pw::commands
