// Helpers shared by this folder's reader tests (the one-field tables serve the document records too).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/record.h"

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

// ---------------------------------------------------------------- one field at a time
// A field table that names one member under another field's key (two keys swapped) reads and writes
// its own output back unchanged, so round trips cannot see it. These rows can: each is an object
// in which exactly one field differs from a base, and the same change made by hand on the base
// value, naming the member itself.

// An object's members in order: key and JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

template <class T>
struct FieldCase {
  std::string key;
  std::string json;              // the field's value as JSON text
  std::function<void(T&)> set;   // the same value set on the base by hand
};

// Row makers; text rows take the text "<key> value" (so no two rows share a text), flags the given
// value, numbers the given number.
template <class T>
struct FieldRows {
  template <class F>
  static FieldCase<T> row(std::string key, std::string json, F set) {
    return {std::move(key), std::move(json), std::function<void(T&)>(std::move(set))};
  }
  template <class C, class M>
  static FieldCase<T> text(std::string key, M C::*member) {
    std::string value = key + " value";
    std::string json = "\"" + value + "\"";
    return row(std::move(key), std::move(json), [member, value](T& t) { t.*member = value; });
  }
  template <class C>
  static FieldCase<T> flag(std::string key, bool C::*member, bool to = true) {
    return row(std::move(key), to ? "true" : "false", [member, to](T& t) { t.*member = to; });
  }
  template <class C, class M, class N>
  static FieldCase<T> number(std::string key, M C::*member, N n) {
    return row(std::move(key), std::to_string(n), [member, n](T& t) { t.*member = static_cast<M>(n); });
  }
};

inline std::string object_text(const Members& members) {
  std::string out = "{";
  for (const auto& [key, json] : members) {
    if (out.size() > 1) out += ',';
    out += "\"" + key + "\":" + json;
  }
  return out + "}";
}

// Each row: the base object with that one field set reads (as bytes and from a generic value) to the
// base value changed by hand, and writes back as the base's writing with that one key changed, which
// reads again as the same value.
// Every field of the table has exactly one row.
template <class T>
void expect_each_field_under_its_own_key(const Members& base_members, const T& base,
                                         const std::vector<FieldCase<T>>& rows) {
  EXPECT_EQ(rows.size(), std::tuple_size_v<decltype(T::json_fields())>) << T::json_name << ": one row per field";
  std::set<std::string> keys;
  for (const auto& r : rows) EXPECT_TRUE(keys.insert(r.key).second) << T::json_name << ": two rows for " << r.key;

  auto base_read = json::read_bytes<T>(object_text(base_members));
  ASSERT_TRUE(base_read.ok()) << T::json_name << ": " << base_read.error();
  ASSERT_TRUE(*base_read == base) << T::json_name << ": the base reads as " << json::to_compact(*base_read);
  const auto base_written = json::parse(json::to_compact(base));
  ASSERT_TRUE(base_written.ok());

  for (const FieldCase<T>& r : rows) {
    SCOPED_TRACE(std::string(T::json_name) + "." + r.key);
    Members members = base_members;
    auto at = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == r.key; });
    if (at != members.end()) at->second = r.json;
    else members.emplace_back(r.key, r.json);
    const std::string input = object_text(members);

    T want = base;
    r.set(want);
    ASSERT_FALSE(want == base) << "the row leaves the base as it is";

    auto got = json::read_bytes<T>(input);
    ASSERT_TRUE(got.ok()) << input << ": " << got.error();
    EXPECT_TRUE(*got == want) << input << "\n read:  " << json::to_compact(*got) << "\n wants: " << json::to_compact(want);
    auto from_value = json::from_value<T>(*json::parse(input));
    ASSERT_TRUE(from_value.ok()) << input << ": " << from_value.error();
    EXPECT_TRUE(*from_value == want) << input << "\n from a value: " << json::to_compact(*from_value);

    // Written back: the base's writing changed under this key alone (to the row's text where that is
    // a plain value; records and lists are written whole), and read back as the same value.
    const std::string written = json::to_compact(*got);
    json::Value written_value = *json::parse(written);
    ASSERT_TRUE(written_value.as_object().contains(r.key)) << "written: " << written;
    const json::Value field = written_value.as_object().at(r.key);
    const json::Value row_value = *json::parse(r.json);
    if (!row_value.is_object() && !row_value.is_array()) {
      EXPECT_TRUE(field == row_value) << "written: " << written;
    }
    const auto base_field = base_written->as_object().find(r.key);
    EXPECT_TRUE(base_field == base_written->as_object().end() || !(base_field->second == field)) << "written: " << written;
    json::Value others_want = *base_written;
    others_want.as_object().erase(r.key);
    written_value.as_object().erase(r.key);
    EXPECT_TRUE(written_value == others_want) << "other keys changed: " << written;
    auto again = json::read_bytes<T>(written);
    ASSERT_TRUE(again.ok()) << written << ": " << again.error();
    EXPECT_TRUE(*again == want) << "read back: " << json::to_compact(*again);
  }
}

}  // namespace pw::records::test_support
