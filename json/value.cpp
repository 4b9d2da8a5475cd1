/*
 * Implements share_text, held-text values and the sorted flat Object. A HeldText keeps a span of a
 * shared text and reads one level into a tree only when first looked into, publishing it through
 * an atomic pointer so concurrent tree() calls end up with one copy. take_tree and Value::own_tree
 * move that level into the Value before any change through a non-const accessor. Object keeps
 * items_ sorted by key and finds keys by binary search through lower_bound. Every insert goes
 * through it except append_unsorted, whose callers must call normalize once afterwards.
 */
#include "json/value.h"

#include <algorithm>
#include <stdexcept>

#include "json/reader.h"

namespace pw::json {

SharedText share_text(std::string text) {
  struct Owned {
    std::string bytes;
    std::string_view view;
  };
  // The returned pointer aliases view but shares ownership of the whole Owned, so the string lives
  // as long as any copy of it; view is set after the move so it points into the stored bytes.
  auto owned = std::make_shared<Owned>();
  owned->bytes = std::move(text);
  owned->view = owned->bytes;
  return SharedText(owned, &owned->view);
}

// tree_ is not copied and starts null, so the copy reads its own level on first use.
HeldText::HeldText(const HeldText& other)
    : source_(other.source_), offset_(other.offset_), size_(other.size_), object_(other.object_) {}

// exchange leaves other without a tree, so only one destructor deletes it.
HeldText::HeldText(HeldText&& other) noexcept
    : source_(std::move(other.source_)), offset_(other.offset_), size_(other.size_), object_(other.object_),
      tree_(other.tree_.exchange(nullptr)) {}

HeldText& HeldText::operator=(const HeldText& other) {
  // Copies into a temporary and moves it in, so the move assignment handles tree_.
  if (this != &other) *this = HeldText(other);
  return *this;
}

HeldText& HeldText::operator=(HeldText&& other) noexcept {
  if (this == &other) return *this;
  // Frees this value's old tree and takes other's, leaving other's null.
  delete tree_.exchange(other.tree_.exchange(nullptr));
  source_ = std::move(other.source_);
  offset_ = other.offset_;
  size_ = other.size_;
  object_ = other.object_;
  return *this;
}

HeldText::~HeldText() { delete tree_.load(); }

namespace {

// One level of a held text: its members or elements, nested objects and arrays held as spans of the
// same text. The text was checked when it was read, so reading it again cannot fail.
Value* read_level(const SharedText& source, uint32_t offset) {
  Reader r(*source, Input::Text);
  r.hold_text(source);
  auto* out = new Value();
  if (!r.read_held_level(offset, *out)) {
    delete out;
    throw std::logic_error("held JSON text no longer reads: " + r.error().display());
  }
  return out;
}

}  // namespace

const Value& HeldText::tree() const {
  // Acquire pairs with the release half of the compare-exchange below, so a found tree is seen
  // fully built.
  if (Value* built = tree_.load(std::memory_order_acquire)) return *built;
  Value* built = read_level(source_, offset_);
  Value* expected = nullptr;
  // Another thread may have built it meanwhile: then keep theirs.
  if (!tree_.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
    delete built;
    // On failure, expected holds the pointer the other thread stored.
    return *expected;
  }
  return *built;
}

Value HeldText::take_tree() {
  // Takes the tree if built, else reads it now; the unique_ptr frees the emptied Value after the
  // move.
  std::unique_ptr<Value> built(tree_.exchange(nullptr));
  if (!built) built.reset(read_level(source_, offset_));
  return std::move(*built);
}

Value& Value::own_tree() {
  if (HeldText* held = std::get_if<HeldText>(&v_)) {
    Value tree = held->take_tree();
    // Replaces the HeldText, whose tree_ is already null, with the tree's own alternative.
    v_ = std::move(tree.v_);
  }
  return *this;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Object::Object(std::initializer_list<value_type> items) {
  for (const value_type& item : items) insert_or_assign(item.first, item.second);
}

Object::iterator Object::lower_bound(std::string_view key) {
  return std::lower_bound(items_.begin(), items_.end(), key,
                          [](const value_type& item, std::string_view k) { return std::string_view(item.first) < k; });
}

Object::iterator Object::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != items_.end() && it->first == key ? it : items_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
  // Reuses the non-const search; the iterator converts to a const_iterator.
  return const_cast<Object*>(this)->find(key);
}

Value& Object::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("json object has no key " + std::string(key));
  return it->second;
}

const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

// An absent key gets a null Value; an existing one is left as it is.
Value& Object::operator[](std::string_view key) { return emplace(std::string(key), Value()).first->second; }

std::pair<Object::iterator, bool> Object::emplace(std::string key, Value value) {
  auto it = lower_bound(key);
  if (it != items_.end() && it->first == key) return {it, false};
  return {items_.emplace(it, std::move(key), std::move(value)), true};
}

std::pair<Object::iterator, bool> Object::insert_or_assign(std::string key, Value value) {
  auto it = lower_bound(key);
  if (it != items_.end() && it->first == key) {
    it->second = std::move(value);
    return {it, false};
  }
  return {items_.emplace(it, std::move(key), std::move(value)), true};
}

size_t Object::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return 0;
  items_.erase(it);
  return 1;
}

void Object::append_unsorted(std::string key, Value value) { items_.emplace_back(std::move(key), std::move(value)); }

void Object::adopt(std::vector<value_type> items) {
  items_ = std::move(items);
  normalize();
}

void Object::normalize() {
  auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  // The predicate flags the first neighbours that are equal or descending; finding none means the
  // keys are sorted and unique.
  if (std::adjacent_find(items_.begin(), items_.end(), [](const value_type& a, const value_type& b) {
        return !(a.first < b.first);
      }) == items_.end()) {
    return;  // already strictly ascending, as our own writers produce
  }
  // stable_sort keeps input order among equal keys, so the last of each run is the last read: b,
  // a, b(2) sorts to a, b, b(2) and keeps a and b(2).
  std::stable_sort(items_.begin(), items_.end(), less);
  // Of equal keys, the last in input order wins.
  std::vector<value_type> unique;
  unique.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
    unique.push_back(std::move(items_[i]));
  }
  items_ = std::move(unique);
}

// Both vectors are sorted by key, so comparing them in order compares the members.
bool Object::operator==(const Object& other) const { return items_ == other.items_; }

bool Value::operator==(const Value& other) const {
  const Kind k = kind();
  if (k != other.kind()) return false;
  // Equal written forms are equal values (the converse fails only for 0.0 and -0.0).
  if (auto mine = held_text(); mine && other.held_text() && *mine == *other.held_text()) return true;
  switch (k) {
    case Kind::Null: return true;
    case Kind::Bool: return as_bool() == other.as_bool();
    case Kind::Unsigned: return as_unsigned() == other.as_unsigned();
    case Kind::Negative: return as_negative() == other.as_negative();
    case Kind::Float: return as_float() == other.as_float();
    case Kind::String: return as_string() == other.as_string();
    case Kind::Array: return as_array() == other.as_array();
    case Kind::Object: return as_object() == other.as_object();
  }
  return false;
}

}  // namespace pw::json
