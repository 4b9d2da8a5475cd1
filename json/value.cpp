#include "json/value.h"

#include <algorithm>
#include <stdexcept>

namespace pw::json {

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
  return const_cast<Object*>(this)->find(key);
}

Value& Object::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("json object has no key " + std::string(key));
  return it->second;
}

const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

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
  if (std::adjacent_find(items_.begin(), items_.end(), [](const value_type& a, const value_type& b) {
        return !(a.first < b.first);
      }) == items_.end()) {
    return;  // already strictly ascending, as our own writers produce
  }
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

bool Object::operator==(const Object& other) const { return items_ == other.items_; }

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace pw::json
