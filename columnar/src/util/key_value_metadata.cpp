/*
 * Holds string pairs in two parallel vectors, where keys_[i] belongs to values_[i], so each change
 * must touch both. Append accepts duplicate keys, while lookup, Set and deletion by key go through
 * FindKey and act on the first match. Equality ignores order; ToString prints in stored order.
 */
#include "columnar/util/key_value_metadata.h"

#include <algorithm>
#include <map>

namespace columnar {

KeyValueMetadata::KeyValueMetadata(std::vector<std::string> keys, std::vector<std::string> values)
    : keys_(std::move(keys)), values_(std::move(values)) {
  // Unequal vectors would make every accessor unsafe; keep the common prefix.
  const size_t n = std::min(keys_.size(), values_.size());
  keys_.resize(n);
  values_.resize(n);
}

// Hash map iteration order is unspecified, so sorting by key first gives a repeatable entry order.
KeyValueMetadata::KeyValueMetadata(const std::unordered_map<std::string, std::string>& map) {
  std::map<std::string, std::string> sorted(map.begin(), map.end());
  for (auto& [key, value] : sorted) {
    keys_.push_back(key);
    values_.push_back(value);
  }
}

void KeyValueMetadata::Append(std::string key, std::string value) {
  keys_.push_back(std::move(key));
  values_.push_back(std::move(value));
}

Status KeyValueMetadata::Set(std::string key, std::string value) {
  const int index = FindKey(key);
  if (index < 0) {
    Append(std::move(key), std::move(value));
  } else {
    values_[static_cast<size_t>(index)] = std::move(value);
  }
  return Status::OK();
}

Result<std::string> KeyValueMetadata::Get(std::string_view key) const {
  const int index = FindKey(key);
  if (index < 0) return Status::KeyError("Key '", key, "' could not be found");
  return values_[static_cast<size_t>(index)];
}

Status KeyValueMetadata::Delete(std::string_view key) {
  const int index = FindKey(key);
  if (index < 0) return Status::KeyError("Key '", key, "' could not be found");
  // The int index selects the int64_t overload, so this does not call itself.
  return Delete(index);
}

Status KeyValueMetadata::Delete(int64_t index) {
  // Checked before erasing, since erase on an end or outside iterator is undefined.
  if (index < 0 || index >= size()) return Status::IndexError("metadata index ", index, " out of range");
  keys_.erase(keys_.begin() + index);
  values_.erase(values_.begin() + index);
  return Status::OK();
}

int KeyValueMetadata::FindKey(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::pair<std::string, std::string>> KeyValueMetadata::sorted_pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) pairs.emplace_back(keys_[i], values_[i]);
  // Pairs sort by key and then value, so duplicate keys also compare equal in whatever order they
  // were added.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void KeyValueMetadata::ToUnorderedMap(std::unordered_map<std::string, std::string>* out) const {
  // emplace keeps an existing entry: keys already in out win, and so does the first of several
  // duplicates.
  for (size_t i = 0; i < keys_.size(); ++i) out->emplace(keys_[i], values_[i]);
}

std::shared_ptr<KeyValueMetadata> KeyValueMetadata::Copy() const {
  return std::make_shared<KeyValueMetadata>(keys_, values_);
}

std::shared_ptr<KeyValueMetadata> KeyValueMetadata::Merge(const KeyValueMetadata& other) const {
  auto merged = Copy();
  // Values from other win, and a replaced key keeps its position. Set returns OK on both of its
  // paths, so its status can be dropped.
  for (int64_t i = 0; i < other.size(); ++i) (void)merged->Set(other.key(i), other.value(i));
  return merged;
}

bool KeyValueMetadata::Equals(const KeyValueMetadata& other) const {
  return size() == other.size() && sorted_pairs() == other.sorted_pairs();
}

std::string KeyValueMetadata::ToString() const {
  std::string out = "\n-- metadata --";
  for (size_t i = 0; i < keys_.size(); ++i) {
    out += "\n" + keys_[i] + ": " + values_[i];
  }
  return out;
}

}  // namespace columnar
