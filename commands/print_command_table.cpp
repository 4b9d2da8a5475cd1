// Writes the command table for the web application to standard output.
#include <cstdio>

#include "commands/command_table.h"

int main() {
  std::string text = pw::commands::command_table_json();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
