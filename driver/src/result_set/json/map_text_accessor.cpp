/*
 * Turns a map column into text once and hands out an accessor over the result. The item type picks
 * the path: nested items send the whole column through the JSON conversion, while other maps have
 * their key and item children cast to UTF-8 and joined row by row. A failed conversion or cast
 * ends in a DriverException before any accessor exists.
 */
#include "result_set/json/map_text_accessor.h"

#include <string>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/compute/cast.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/cast_accessors.h"
#include "result_set/accessors/natural_accessors.h"
#include "result_set/json/scalar_to_json.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;

// Decides on quoting from the type alone, so one answer per column serves every entry. A null part
// is written as bare null whatever this returns.
bool IsBareMapPart(columnar::Type::type id) {
  return columnar::is_integer(id) || id == columnar::Type::FLOAT || id == columnar::Type::DOUBLE ||
         id == columnar::Type::DECIMAL128 || id == columnar::Type::DECIMAL256;
}

}  // namespace

std::unique_ptr<core::Accessor> MakeMapTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                    core::CDataType c_type) {
  const auto& map = static_cast<const columnar::MapArray&>(*column);
  const auto item_id = map.map_type()->item_type()->id();
  if (item_id == columnar::Type::LIST || item_id == columnar::Type::STRUCT || item_id == columnar::Type::MAP ||
      item_id == columnar::Type::FIXED_SIZE_LIST || item_id == columnar::Type::LARGE_LIST) {
    auto json = core::ConvertToJson(column);
    if (!json.ok()) {
      throw DriverException::General("Failed to convert map column to string: " + json.status().ToString());
    }
    std::shared_ptr<columnar::Array> text = *json;
    std::unique_ptr<core::Accessor> inner;
    if (c_type == core::CDataType_WCHAR) {
      inner = MakeWCharStringAccessor(text.get());
    } else {
      inner = std::make_unique<core::CharStringAccessor>(text.get());
    }
    // The inner accessor was built on the raw pointer of this array. Moving the shared_ptr keeps
    // the array at the same address, and the owning accessor takes both together.
    return std::make_unique<CastOwningAccessor>(c_type, std::move(text), std::move(inner));
  }
  const bool bare_keys = IsBareMapPart(map.map_type()->key_type()->id());
  const bool bare_items = IsBareMapPart(item_id);
  // The whole child array is cast, not one row's slice, so an entry index taken from the map's
  // offsets is valid in the key text and the item text alike.
  auto keys = columnar::compute::Cast(map.keys(), columnar::utf8(), columnar::compute::CastOptions::Safe());
  if (!keys.ok()) {
    throw DriverException::General("Failed to cast map keys to string: " + keys.status().ToString());
  }
  auto items = columnar::compute::Cast(map.items(), columnar::utf8(), columnar::compute::CastOptions::Safe());
  if (!items.ok()) {
    throw DriverException::General("Failed to cast map values to string: " + items.status().ToString());
  }
  const auto& key_text = static_cast<const columnar::StringArray&>(**keys);
  const auto& item_text = static_cast<const columnar::StringArray&>(**items);
  auto append_part = [](std::string& text, const columnar::StringArray& part, int64_t index, bool bare) {
    if (part.IsNull(index)) {
      text += "null";
    } else if (bare) {
      text += part.GetView(index);
    } else {
      text += '"';
      text += part.GetView(index);
      text += '"';
    }
  };
  // The row function captures locals by reference, among them the cast arrays, so it must not be
  // run after this function returns.
  return MakeRowTextAccessor(
      column, c_type,
      [&](int64_t row, std::string& text) {
        text += '{';
        // Offsets 0, 2, 2 give row 0 the entries 0 and 1, and row 1 none, which leaves its text as
        // {}.
        for (int64_t entry = map.value_offset(row); entry < map.value_offset(row + 1); ++entry) {
          if (entry != map.value_offset(row)) text += ',';
          append_part(text, key_text, entry, bare_keys);
          text += ':';
          append_part(text, item_text, entry, bare_items);
        }
        text += '}';
      },
      "Map string builder error: ");
}

}  // namespace quorvantel::odbc

