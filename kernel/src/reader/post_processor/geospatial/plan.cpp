/*
 * Works out the output type of a column from its attachment type, the optional logical type and
 * whether native output is enabled. plan calls plan_field, which settles geospatial leaves itself
 * and hands lists, maps and structs to plan_container and plan_struct, which call back into it for
 * their children. A geospatial leaf becomes the native struct when enabled and text otherwise.
 * Whether a type is geospatial is read from metadata on the wkb field by parse_geo_tag, and a
 * logical tag that the attachment cannot carry is an error.
 */
#include "reader/post_processor/geospatial/plan.h"

#include "columnar/util/key_value_metadata.h"
#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

using columnar::Type;
using kernel_error::Error;

namespace {

// The second argument brings field metadata into the comparison. The geospatial tag lives there,
// so two structs that differ only in their tag must count as different.
bool same_type(const columnar::DataType& a, const columnar::DataType& b) { return a.Equals(b, true); }

bool is_text(const columnar::DataType& type) {
  return type.id() == Type::STRING || type.id() == Type::LARGE_STRING;
}

bool is_list_kind(Type::type id) {
  return id == Type::LIST || id == Type::LIST_VIEW || id == Type::LARGE_LIST || id == Type::LARGE_LIST_VIEW ||
         id == Type::FIXED_SIZE_LIST || id == Type::MAP;
}

// The same container kind with the same parameters, so its element fields can be paired.
bool same_container(const columnar::DataType& a, const columnar::DataType& b) {
  if (a.id() != b.id()) return false;
  if (a.id() == Type::FIXED_SIZE_LIST) {
    return static_cast<const columnar::FixedSizeListType&>(a).list_size() ==
           static_cast<const columnar::FixedSizeListType&>(b).list_size();
  }
  if (a.id() == Type::MAP) {
    return static_cast<const columnar::MapType&>(a).keys_sorted() ==
           static_cast<const columnar::MapType&>(b).keys_sorted();
  }
  // The attachment side is a list kind whenever this is called, so only the list types without
  // further parameters are left here.
  return true;
}

// Wraps the planned element in the attachment's own container kind, keeping list size and key
// order. The default branch handles maps, the one list kind without a case above.
DataTypePtr rebuild_container(const columnar::DataType& container, std::shared_ptr<columnar::Field> element) {
  switch (container.id()) {
    case Type::LIST: return columnar::list(std::move(element));
    case Type::LIST_VIEW: return columnar::list_view(std::move(element));
    case Type::LARGE_LIST: return columnar::large_list(std::move(element));
    case Type::LARGE_LIST_VIEW: return columnar::large_list_view(std::move(element));
    case Type::FIXED_SIZE_LIST:
      return columnar::fixed_size_list(std::move(element),
                                       static_cast<const columnar::FixedSizeListType&>(container).list_size());
    default: {
      // Keep the entries field itself (its name, nullability and metadata), not just its children.
      const bool keys_sorted = static_cast<const columnar::MapType&>(container).keys_sorted();
      auto map = columnar::MapType::Make(element, keys_sorted);
      if (map.ok()) return *map;
      // When Make refuses the entries field, the map is built from its key and item fields
      // instead.
      return std::make_shared<columnar::MapType>(element->type()->field(0), element->type()->field(1), keys_sorted);
    }
  }
}

Error mismatch(const std::string& name, const columnar::DataType& attachment, const columnar::DataType& logical) {
  return Error::data_loss().format("geospatial value '{}' has attachment type {}, which does not match logical type {}",
                                   name, attachment.ToString(), logical.ToString());
}

std::string tag_text(const GeoTag& tag) {
  return std::string(geo_kind_text(tag.kind)) + "(" + std::to_string(tag.srid) + ")";
}

// Pairs the logical element with the attachment's only when both containers match. If they do not,
// a logical type without tags is dropped and the element is planned from the attachment alone,
// while one with a tag anywhere inside is a mismatch, as its tag could not be placed.
Result<FieldPlan> plan_container(const DataTypePtr& attachment, const DataTypePtr& logical, bool enabled,
                                 const std::string& name) {
  const auto& element = attachment->field(0);
  DataTypePtr logical_element;
  if (logical && same_container(*attachment, *logical)) logical_element = logical->field(0)->type();
  if (!logical_element && logical) {
    KERNEL_TRY_ASSIGN(bool tagged, find_geo_tag(*logical));
    if (tagged) return mismatch(name, *element->type(), *logical);
  }
  KERNEL_TRY_ASSIGN(FieldPlan inner, plan_field(element->type(), logical_element, enabled, name));
  // An unchanged element keeps its original field object; otherwise only the type on the field is
  // replaced.
  auto planned_element = same_type(*inner.output_type, *element->type()) ? element : element->WithType(inner.output_type);
  return FieldPlan{rebuild_container(*attachment, std::move(planned_element)), inner.has_geo, false};
}

// Children are paired by position, not by name. Logical structs of another width are tolerated
// only without tags; then the common leading fields are paired and the remaining attachment fields
// are planned with no logical type.
Result<FieldPlan> plan_struct(const DataTypePtr& attachment, const DataTypePtr& logical, bool enabled,
                              const std::string& name) {
  const columnar::FieldVector* logical_children = nullptr;
  if (logical) {
    const bool struct_same_width = logical->id() == Type::STRUCT && logical->num_fields() == attachment->num_fields();
    if (!struct_same_width) {
      KERNEL_TRY_ASSIGN(bool tagged, find_geo_tag(*logical));
      if (tagged) return mismatch(name, *attachment, *logical);
    }
    if (logical->id() == Type::STRUCT) logical_children = &logical->fields();
  }
  columnar::FieldVector children;
  bool has_geo = false;
  for (int i = 0; i < attachment->num_fields(); ++i) {
    const auto& child = attachment->field(i);
    DataTypePtr logical_child;
    if (logical_children && static_cast<std::size_t>(i) < logical_children->size()) {
      logical_child = (*logical_children)[static_cast<std::size_t>(i)]->type();
    }
    KERNEL_TRY_ASSIGN(FieldPlan planned, plan_field(child->type(), logical_child, enabled, name + "." + child->name()));
    has_geo = has_geo || planned.has_geo;
    children.push_back(same_type(*planned.output_type, *child->type()) ? child : child->WithType(planned.output_type));
  }
  return FieldPlan{columnar::struct_(std::move(children)), has_geo, false};
}

}  // namespace

const char* geo_kind_text(GeoKind kind) { return kind == GeoKind::Geometry ? "GEOMETRY" : "GEOGRAPHY"; }

// Accepts an optional sign followed by decimal digits and nothing else, so callers trim blanks
// first. On failure it returns nullopt and points failure at a string literal, which needs no
// freeing.
std::optional<std::int32_t> parse_i32(std::string_view text, const char*& failure) {
  if (text.empty()) {
    failure = "cannot parse integer from empty string";
    return std::nullopt;
  }
  bool negative = false;
  std::size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) {
    failure = "invalid digit found in string";
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') {
      failure = "invalid digit found in string";
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // The bound is one above the largest int32 so that "-2147483648" still parses. Stopping here
    // also keeps the 64-bit value from overflowing, since it is at most 2147483648 before the next
    // digit is added.
    if (value > 2'147'483'648LL) {
      // Keep scanning so a later bad digit still reports as such, as integer parsers do.
      for (std::size_t rest = pos + 1; rest < text.size(); ++rest) {
        if (text[rest] < '0' || text[rest] > '9') {
          failure = "invalid digit found in string";
          return std::nullopt;
        }
      }
      failure = negative ? "number too small to fit in target type" : "number too large to fit in target type";
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  // Only a positive 2147483648 gets this far and fails, because the loop allowed that magnitude
  // for the negative case.
  if (value > 2'147'483'647LL) {
    failure = "number too large to fit in target type";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// The match is strict: exactly two fields, srid before wkb, with these names and types.
// Nullability and metadata are not considered.
bool is_geospatial_struct(const columnar::DataType& type) {
  if (type.id() != Type::STRUCT || type.num_fields() != 2) return false;
  const auto& srid = type.field(0);
  const auto& wkb = type.field(1);
  return srid->name() == "srid" && srid->type()->id() == Type::INT32 && wkb->name() == "wkb" &&
         wkb->type()->id() == Type::BINARY;
}

// Has three outcomes: no tag for other types and for structs without any of the three keys, a tag
// when they are consistent, and an error when they are only partly there. The keys are read from
// the wkb field, not from the struct.
Result<std::optional<GeoTag>> parse_geo_tag(const columnar::DataType& type) {
  if (!is_geospatial_struct(type)) return std::optional<GeoTag>();
  const auto& metadata = type.field(1)->metadata();
  if (!metadata) return std::optional<GeoTag>();
  const int geometry = metadata->FindKey("geometry");
  const int geography = metadata->FindKey("geography");
  const int srid = metadata->FindKey("srid");
  if (geometry < 0 && geography < 0 && srid < 0) return std::optional<GeoTag>();
  const bool is_geometry = geometry >= 0 && metadata->value(geometry) == "true";
  const bool is_geography = geography >= 0 && metadata->value(geography) == "true";
  // Equal flags mean that both kinds or neither were claimed. A lone srid key also fails here, as
  // no kind goes with it.
  if (is_geometry == is_geography) {
    return Error::data_loss().context(
        "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  }
  if (srid < 0) return Error::data_loss().context("malformed geospatial Arrow tag: missing type-level srid");
  const char* failure = "";
  const auto value = parse_i32(metadata->value(srid), failure);
  if (!value) return Error::data_loss().format("malformed geospatial Arrow tag: invalid type-level srid: {}", failure);
  return std::optional<GeoTag>(GeoTag{is_geometry ? GeoKind::Geometry : GeoKind::Geography, *value});
}

// Searches the type depth first and stops at the first tag. A malformed tag met on the way is
// returned as an error rather than treated as absent.
Result<bool> find_geo_tag(const columnar::DataType& type) {
  KERNEL_TRY_ASSIGN(auto tag, parse_geo_tag(type));
  if (tag) return true;
  switch (type.id()) {
    case Type::STRUCT:
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
    case Type::LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST:
    case Type::LARGE_LIST_VIEW:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP:
      for (const auto& child : type.fields()) {
        KERNEL_TRY_ASSIGN(bool found, find_geo_tag(*child->type()));
        if (found) return true;
      }
      return false;
    // Dictionary and run-end encoded types are entered through their value type.
    case Type::DICTIONARY:
      return find_geo_tag(*static_cast<const columnar::DictionaryType&>(type).value_type());
    case Type::RUN_END_ENCODED:
      return find_geo_tag(*static_cast<const columnar::RunEndEncodedType&>(type).value_type());
    default:
      return false;
  }
}

// An untagged struct of the right shape is accepted and takes on the declared tag. A tagged one
// must agree in both kind and SRID, so GEOMETRY(4326) declared over GEOMETRY(0) is an error.
Status check_native_attachment(const columnar::DataType& attachment, const GeoTag& declared, const std::string& name) {
  if (!is_geospatial_struct(attachment)) {
    return Error::data_loss().format(
        "geospatial value '{}' is declared {} but its attachment type is {}; expected struct<srid:int32,wkb:binary>", name,
        geo_kind_text(declared.kind), attachment.ToString());
  }
  KERNEL_TRY_ASSIGN(auto tag, parse_geo_tag(attachment));
  if (tag && (tag->kind != declared.kind || tag->srid != declared.srid)) {
    return Error::data_loss().format("geospatial value '{}' is declared {} but its attachment is tagged {}", name,
                                     tag_text(declared), tag_text(*tag));
  }
  return {};
}

// The order of the tests matters. Tags are settled first, because the native form is a struct and
// would otherwise be planned as a plain container; only then come containers and ordinary leaves.
// The logical type may be null, in which case the attachment's own tag decides.
Result<FieldPlan> plan_field(const DataTypePtr& attachment, const DataTypePtr& logical, bool enabled,
                             const std::string& name) {
  std::optional<GeoTag> logical_tag;
  if (logical) {
    KERNEL_TRY_ASSIGN(logical_tag, parse_geo_tag(*logical));
  }
  KERNEL_TRY_ASSIGN(auto attachment_tag, parse_geo_tag(*attachment));
  if (logical_tag) {
    // Text already has the wanted form when native output is disabled, so it keeps its type, large
    // strings included. It still counts as geospatial although nothing will be converted.
    if (is_text(*attachment)) return FieldPlan{enabled ? logical : attachment, true, true};
    KERNEL_TRY(check_native_attachment(*attachment, *logical_tag, name));
    return FieldPlan{enabled ? logical : columnar::utf8(), true, true};
  }
  if (attachment_tag) {
    // A logical type is present but carries no tag of its own at this level, so the two
    // descriptions contradict each other.
    if (logical) {
      return Error::data_loss().format(
          "geospatial value '{}' is tagged {} in the attachment but its logical manifest type is {}", name,
          tag_text(*attachment_tag), logical->ToString());
    }
    return FieldPlan{enabled ? attachment : columnar::utf8(), true, true};
  }
  if (is_list_kind(attachment->id())) return plan_container(attachment, logical, enabled, name);
  if (attachment->id() == Type::STRUCT) return plan_struct(attachment, logical, enabled, name);
  if (logical) {
    KERNEL_TRY_ASSIGN(bool tagged, find_geo_tag(*logical));
    if (tagged) return mismatch(name, *attachment, *logical);
  }
  // Types that cannot be rebuilt here, such as unions and dictionaries, pass through unchanged
  // unless a tag is found inside them.
  KERNEL_TRY_ASSIGN(bool nested_tag, find_geo_tag(*attachment));
  if (nested_tag) {
    return Error::invalid_argument().format("geospatial EWKT conversion is not implemented for Arrow container {}",
                                            attachment->ToString());
  }
  return FieldPlan{attachment, false, false};
}

Result<std::optional<GeoPlan>> plan(const columnar::Field& attachment, const columnar::Field* logical, bool enabled) {
  KERNEL_TRY_ASSIGN(FieldPlan planned,
                    plan_field(attachment.type(), logical ? logical->type() : nullptr, enabled, attachment.name()));
  // A column without geospatial values yields no plan at all. One whose type stays the same still
  // yields a plan, with changed set to false.
  if (!planned.has_geo) return std::optional<GeoPlan>();
  const bool changed = !same_type(*planned.output_type, *attachment.type());
  return std::optional<GeoPlan>(GeoPlan{planned.output_type, changed, planned.geo_leaf});
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
