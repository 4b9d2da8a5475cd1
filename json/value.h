// A generic JSON value: the form of edit-history entries and command arguments.
#pragma once

#include <atomic>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pw::json {

class Value;
using Array = std::vector<Value>;

// A JSON object: one value per key, kept in ascending byte order of the keys. Stored flat, in one
// sorted vector, since objects are small and many (an edit history holds one per entry).
class Object {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() = default;
  Object(std::initializer_list<value_type> items);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  size_t count(std::string_view key) const;
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key);
  // Inserts when the key is new; an existing key keeps its value (as std::map::emplace).
  std::pair<iterator, bool> emplace(std::string key, Value value);
  // Inserts, or replaces the value of an existing key.
  std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
  size_t erase(std::string_view key);
  void reserve(size_t n);

  // For readers: append members in input order, then normalize() once: sorts by key and keeps the
  // later value of a repeated key.
  void append_unsorted(std::string key, Value value);
  void normalize();
  // Takes members as read, in input order, then normalizes.
  void adopt(std::vector<value_type> items);

  bool operator==(const Object& other) const;

 private:
  iterator lower_bound(std::string_view key);
  std::vector<value_type> items_;
};

// The text that held values (below) are spans of, kept alive by them: the bytes may be a string's
// or a mapped file's, whoever owns them.
using SharedText = std::shared_ptr<const std::string_view>;
// Shares a string's bytes: the text owns the string.
SharedText share_text(std::string text);

// An object or array kept as its compact written form: a span of a shared text instead of a tree
// of small allocations. The text is the input itself where the input is in that form already, else
// the read's own text, into which the reader writes that form as it reads (see Reader::read_value).
// Writing the value copies the span (or, indented, lays it out). The first look inside reads one
// level, once (safe from several threads at a time): its members or elements, nested objects and
// arrays again held as spans of the same text. Changing it turns that level into an ordinary tree.
class HeldText {
 public:
  HeldText(SharedText source, uint32_t offset, uint32_t size, bool object)
      : source_(std::move(source)), offset_(offset), size_(size), object_(object) {}
  HeldText(const HeldText& other);
  HeldText(HeldText&& other) noexcept;
  HeldText& operator=(const HeldText& other);
  HeldText& operator=(HeldText&& other) noexcept;
  ~HeldText();

  bool is_object() const { return object_; }
  std::string_view text() const { return source_->substr(offset_, size_); }
  // The whole text that text() lies in.
  std::string_view source() const { return *source_; }
  // The level of the text as a tree, built on first use.
  const Value& tree() const;
  // That level, given up (this no longer holds one).
  Value take_tree();

 private:
  SharedText source_;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
  bool object_ = false;
  mutable std::atomic<Value*> tree_{nullptr};
};

class Value {
 public:
  // Scoped enumerators cannot hide the Array and Object types; GCC's -Wshadow says they do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
#pragma GCC diagnostic pop

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Non-negative integers are always held unsigned, negative ones signed.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<int64_t>(i);
        return;
      }
    }
    v_ = static_cast<uint64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Held as read: see HeldText.
  explicit Value(HeldText held) : v_(std::move(held)) {}

  Kind kind() const {
    if (const HeldText* held = std::get_if<HeldText>(&v_)) return held->is_object() ? Kind::Object : Kind::Array;
    return static_cast<Kind>(v_.index());
  }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_negative() const { return kind() == Kind::Negative; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_unsigned() || is_negative() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(v_); }
  int64_t as_negative() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(tree_or_self().v_); }
  Array& as_array() { return std::get<Array>(own_tree().v_); }
  const Object& as_object() const { return std::get<Object>(tree_or_self().v_); }
  Object& as_object() { return std::get<Object>(own_tree().v_); }

  // The value's compact written form when it is held (a container only), else none.
  std::optional<std::string_view> held_text() const {
    if (const HeldText* held = std::get_if<HeldText>(&v_)) return held->text();
    return std::nullopt;
  }

  // The whole text a held value lies in, else none.
  std::optional<std::string_view> held_source() const {
    if (const HeldText* held = std::get_if<HeldText>(&v_)) return held->source();
    return std::nullopt;
  }

  // Member of an object, or nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  const Value& tree_or_self() const {
    if (const HeldText* held = std::get_if<HeldText>(&v_)) return held->tree();
    return *this;
  }
  // Turns a held text into a tree of its level before a change.
  Value& own_tree();

  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object, HeldText> v_{nullptr};
};

// Object's members that need the complete Value.
inline Object::iterator Object::begin() { return items_.begin(); }
inline Object::iterator Object::end() { return items_.end(); }
inline Object::const_iterator Object::begin() const { return items_.begin(); }
inline Object::const_iterator Object::end() const { return items_.end(); }
inline size_t Object::size() const { return items_.size(); }
inline bool Object::empty() const { return items_.empty(); }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }
inline size_t Object::count(std::string_view key) const { return contains(key) ? 1 : 0; }
inline void Object::reserve(size_t n) { items_.reserve(n); }

}  // namespace pw::json
