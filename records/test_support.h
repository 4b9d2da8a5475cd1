// Helpers shared by this folder's reader tests.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::records::test_support {

// "OK" or the error text, so that one comparison shows either outcome.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? "OK" : r.error();
}

// The smallest valid records: their required keys only.
inline constexpr std::string_view kMinimalAssignment =
    R"({"id":"a1","title":"T","course":"C","prompt":"P","instructions":"I","windows":[],"created_at":"c","updated_at":"u"})";
inline constexpr std::string_view kMinimalClassroom =
    R"({"id":"c1","name":"Bio","join_code":"J","teacher_name":"T","created_at":"x","updated_at":"y"})";

// An input on one line, split where its error is placed: the column is the length of `before`.
struct PlacedCase {
  std::string before;
  std::string after;
  std::string message;  // without the position; "OK" for success

  std::string input() const { return before + after; }
  std::string expected() const {
    return message == "OK" ? message : message + " at line 1 column " + std::to_string(before.size());
  }
};

}  // namespace pw::records::test_support
