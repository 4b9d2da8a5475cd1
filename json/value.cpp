#include "json/value.h"

namespace pw::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace pw::json
