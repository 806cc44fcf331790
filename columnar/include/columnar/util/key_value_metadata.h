#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "columnar/status.h"

namespace columnar {

// Ordered key/value pairs attached to fields and schemas. Order is kept as inserted; `Set` on an
// existing key replaces its value in place.
class KeyValueMetadata {
 public:
  KeyValueMetadata() = default;
  KeyValueMetadata(std::vector<std::string> keys, std::vector<std::string> values);
  // Keys are taken in sorted order so the result does not depend on hash order.
  explicit KeyValueMetadata(const std::unordered_map<std::string, std::string>& map);

  static std::shared_ptr<KeyValueMetadata> Make(std::vector<std::string> keys,
                                                std::vector<std::string> values) {
    return std::make_shared<KeyValueMetadata>(std::move(keys), std::move(values));
  }

  void Append(std::string key, std::string value);
  // Replaces the value of the first entry with this key, or appends a new entry.
  Status Set(std::string key, std::string value);
  Result<std::string> Get(std::string_view key) const;  // KeyError when absent
  bool Contains(std::string_view key) const { return FindKey(key) >= 0; }
  Status Delete(std::string_view key);
  Status Delete(int64_t index);
  // Index of the first entry with this key, or -1.
  int FindKey(std::string_view key) const;

  int64_t size() const { return static_cast<int64_t>(keys_.size()); }
  const std::string& key(int64_t i) const { return keys_[static_cast<size_t>(i)]; }
  const std::string& value(int64_t i) const { return values_[static_cast<size_t>(i)]; }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<std::string>& values() const { return values_; }

  std::vector<std::pair<std::string, std::string>> sorted_pairs() const;
  void ToUnorderedMap(std::unordered_map<std::string, std::string>* out) const;
  std::shared_ptr<KeyValueMetadata> Copy() const;
  // Entries of `other` replace same-key entries of this one (in place) or are appended.
  std::shared_ptr<KeyValueMetadata> Merge(const KeyValueMetadata& other) const;

  // Same set of pairs, in any order.
  bool Equals(const KeyValueMetadata& other) const;
  // "\n-- metadata --\nkey: value" lines, as schemas print it.
  std::string ToString() const;

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
};

inline std::shared_ptr<KeyValueMetadata> key_value_metadata(std::vector<std::string> keys,
                                                            std::vector<std::string> values) {
  return KeyValueMetadata::Make(std::move(keys), std::move(values));
}
inline std::shared_ptr<KeyValueMetadata> key_value_metadata(
    const std::unordered_map<std::string, std::string>& map) {
  return std::make_shared<KeyValueMetadata>(map);
}

}  // namespace columnar
