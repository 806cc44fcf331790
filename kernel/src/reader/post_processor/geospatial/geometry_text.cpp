/*
 * Converts one geospatial array between EWKT text and the native struct of SRID and WKB. Towards
 * native, each row passes through parse_srid, check_wkt_shape and expand_multipoint_empty before
 * the WKT reader sees it, and the parsed geometry is then written as WKB. Towards text, the WKB is
 * read and written as WKT behind an SRID prefix. Both directions give one output row per input
 * row, with an empty non-null placeholder for rows the mask marks dead, and stop with an error at
 * the first malformed live row.
 */
#include "reader/post_processor/geospatial/geometry_text.h"

#include <algorithm>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/util/bit_util.h"
#include "kernel_error/error.h"
#include "util/geo/wkb.h"
#include "util/geo/wkt.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

using columnar::Type;
using kernel_error::Error;

namespace {

// Offsets are 32-bit: one converted array must stay below 2^31 bytes.
constexpr std::uint64_t kMaxArrayBytes = (std::uint64_t{1} << 31) - 1;

// Room for 32 bytes per row up front, capped at what 32-bit offsets can hold (the real limit is
// checked as values are appended).
std::int64_t reserve_hint(std::int64_t rows) {
  // Ten rows ask for 320 bytes; 100 million rows would ask for 3.2 billion and are capped at
  // 2147483646.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(rows) * 32, kMaxArrayBytes - 1));
}

// A missing mask means that all rows are live.
bool live(const BitmapPtr& mask, std::int64_t row) {
  return !mask || columnar::bit_util::GetBit(mask->data(), row);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The casts matter because toupper is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The row is an index into the array being converted, so below a list it counts child elements and
// not rows of the column.
Error row_text_failure(const std::string& name, std::int64_t row, const std::string& failure) {
  return Error::data_loss().format("geospatial value '{}' row {} has malformed text data: {}", name, row, failure);
}

Error rebuild_failure(const std::string& name, const std::string& text) {
  return Error::data_loss().format("failed to rebuild Arrow container '{}' after geospatial conversion: {}", name, text);
}

// Builds the two children side by side and joins them into a struct at the end. Null and dead rows
// still append a zero SRID and empty bytes, which keeps both children as long as the input. Nulls
// are recorded on the struct only, so the children themselves hold none.
template <typename StringArrayType>
Result<ArrayPtr> convert_text(const StringArrayType& strings, const DataTypePtr& target, const GeoTag& tag,
                              const std::string& name, const BitmapPtr& mask) {
  // The SRID for rows without a prefix is the tag's own if it is not negative. With a negative tag
  // SRID, GEOGRAPHY falls back to 4326 and GEOMETRY to 0. A prefix in the row overrides this
  // default.
  const std::int32_t default_srid = tag.srid >= 0 ? tag.srid : (tag.kind == GeoKind::Geography ? 4326 : 0);
  const std::int64_t rows = strings.length();
  columnar::Int32Builder srids;
  columnar::BinaryBuilder wkbs;
  std::vector<bool> valid(static_cast<std::size_t>(rows), true);
  if (!srids.Reserve(rows).ok() || !wkbs.Reserve(rows).ok() || !wkbs.ReserveData(reserve_hint(rows)).ok()) {
    return rebuild_failure(name, "could not reserve memory");
  }
  std::uint64_t total_bytes = 0;
  std::string bytes;
  for (std::int64_t row = 0; row < rows; ++row) {
    if (!live(mask, row) || strings.IsNull(row)) {
      // A live null row becomes a null struct, while a dead row stays valid with placeholder
      // children; the container above already hides it.
      valid[static_cast<std::size_t>(row)] = live(mask, row) ? false : true;
      (void)srids.Append(0);
      (void)wkbs.Append(std::string_view());
      continue;
    }
    std::string failure;
    const auto parsed = parse_srid(strings.GetView(row), default_srid, failure);
    if (!parsed) return row_text_failure(name, row, "has invalid EWKT: " + failure);
    // The outline is checked on the text as supplied, before EMPTY members are rewritten, and the
    // WKT reader then judges the contents.
    if (!check_wkt_shape(parsed->body)) return row_text_failure(name, row, "contains invalid WKT or trailing input");
    const std::string body = expand_multipoint_empty(parsed->body);
    util::geo::Geometry geometry;
    if (!util::geo::read_wkt(body, geometry)) return row_text_failure(name, row, "contains invalid WKT");
    // The size is known before encoding, so the total is tested against the 32-bit offset limit
    // before anything is written; exactly 2147483647 bytes still pass.
    const std::size_t size = util::geo::wkb_size(geometry);
    total_bytes += size;
    if (total_bytes > kMaxArrayBytes) return row_text_failure(name, row, "could not be encoded as OGC WKB");
    bytes.clear();
    bytes.reserve(size);
    util::geo::write_wkb(geometry, bytes);
    if (!srids.Append(parsed->srid).ok() || !wkbs.Append(bytes).ok()) {
      return row_text_failure(name, row, "could not be encoded as OGC WKB");
    }
  }
  auto srid_array = srids.Finish();
  auto wkb_array = wkbs.Finish();
  if (!srid_array.ok()) return rebuild_failure(name, srid_array.status().ToString());
  if (!wkb_array.ok()) return rebuild_failure(name, wkb_array.status().ToString());
  columnar::BooleanBuilder validity_builder;
  std::shared_ptr<columnar::Buffer> bitmap;
  bool any_null = false;
  for (bool v : valid) any_null = any_null || !v;
  // Without nulls the bitmap pointer stays null, which the struct takes to mean that all rows are
  // valid.
  if (any_null) {
    for (bool v : valid) (void)validity_builder.Append(v);
    auto validity = validity_builder.Finish();
    if (!validity.ok()) return rebuild_failure(name, validity.status().ToString());
    // Buffer 1 of a boolean array holds its values packed one bit per row, the same layout as a
    // validity bitmap, so it is used as one directly.
    bitmap = (*validity)->data()->buffers[1];
  }
  auto built = columnar::StructArray::Make({*srid_array, *wkb_array}, target->fields(), bitmap);
  if (!built.ok()) return rebuild_failure(name, built.status().ToString());
  return ArrayPtr(*built);
}

}  // namespace

// Splits "SRID=4326;POINT(1 2)" into 4326 and "POINT(1 2)". The prefix matches in any letter case,
// and blanks around the number and the body are trimmed. The returned body is a view into the
// caller's text, so that text must outlive it. An empty value, a missing semicolon, a bad number
// or an empty body gives nullopt with the reason in failure.
std::optional<SridAndBody> parse_srid(std::string_view text, std::int32_t default_srid, std::string& failure) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) {
    failure = "value is empty";
    return std::nullopt;
  }
  if (trimmed.size() < 5 || !iequals(trimmed.substr(0, 5), "SRID=")) return SridAndBody{default_srid, trimmed};
  const std::size_t semicolon = trimmed.find(';', 5);
  if (semicolon == std::string_view::npos) {
    failure = "SRID prefix is missing ';'";
    return std::nullopt;
  }
  const char* parse_failure = "";
  const auto srid = parse_i32(util::trim_white_space(trimmed.substr(5, semicolon - 5)), parse_failure);
  if (!srid) {
    failure = std::string("invalid SRID: ") + parse_failure;
    return std::nullopt;
  }
  const std::string_view body = util::trim_white_space(trimmed.substr(semicolon + 1));
  if (body.empty()) {
    failure = "WKT body is empty";
    return std::nullopt;
  }
  return SridAndBody{*srid, body};
}

// Accepts a type word, an optional separate Z, M or ZM, and then either EMPTY or one balanced
// parenthesised group with nothing but blanks after it. "POINT(1 2) x" fails on the trailing
// letter and "POINT(1 2" because the group never closes. The type word itself is not checked here.
bool check_wkt_shape(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  const auto letters = [&] {
    const std::size_t start = pos;
    while (pos < body.size() && ascii_letter(body[pos])) ++pos;
    return body.substr(start, pos - start);
  };
  const auto spaces = [&] {
    while (pos < body.size() && ascii_space(body[pos])) ++pos;
  };
  letters();
  spaces();
  const std::size_t before_dim = pos;
  const std::string_view dim = letters();
  if (iequals(dim, "Z") || iequals(dim, "M") || iequals(dim, "ZM")) {
    spaces();
  } else {
    // The word was not a dimension, so step back: in "POINT EMPTY" the second word has to be seen
    // again as the EMPTY body.
    pos = before_dim;
  }
  const std::string_view rest = body.substr(pos);
  if (iequals(rest, "EMPTY")) return true;
  if (rest.empty() || rest[0] != '(') return false;
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '(') ++depth;
    // The text starts with an opening parenthesis, so depth first returns to 0 at its partner, and
    // only blanks may follow that.
    if (rest[i] == ')' && --depth == 0) {
      for (std::size_t j = i + 1; j < rest.size(); ++j) {
        if (!ascii_space(rest[j])) return false;
      }
      return true;
    }
  }
  return false;
}

// Scans the whole body, so a MULTIPOINT inside a collection is handled as well. The first pass
// records where each EMPTY member stands and how many ordinates it needs; the second copies the
// text around them. "MULTIPOINT(1 2, EMPTY)" becomes "MULTIPOINT(1 2, +NaN +NaN)", and with Z the
// member gets three NaN values.
std::string expand_multipoint_empty(std::string_view body) {
  std::vector<std::pair<std::size_t, int>> empties;  // position of each EMPTY member, ordinate count
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (!ascii_letter(body[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < body.size() && ascii_letter(body[pos])) ++pos;
    const std::string_view run = body.substr(start, pos - start);
    int ordinates = 0;
    if (iequals(run, "MULTIPOINT")) {
      ordinates = 2;
      // A second position looks ahead for a separate dimension word, so pos moves only once that
      // word has proved to be one.
      std::size_t look = pos;
      while (look < body.size() && ascii_space(body[look])) ++look;
      const std::size_t dim_start = look;
      while (look < body.size() && ascii_letter(body[look])) ++look;
      const std::string_view dim = body.substr(dim_start, look - dim_start);
      if (dim.empty()) {
        pos = look;
      } else if (iequals(dim, "Z") || iequals(dim, "M")) {
        ordinates = 3;
        pos = look;
      } else if (iequals(dim, "ZM")) {
        ordinates = 4;
        pos = look;
      } else {
        // Another word follows, as in "MULTIPOINT EMPTY". The position stays just behind
        // MULTIPOINT and the outer loop reads that word as an ordinary run, so a wholly empty
        // multipoint is left as written.
        continue;
      }
    } else if (iequals(run, "MULTIPOINTZ") || iequals(run, "MULTIPOINTM")) {
      ordinates = 3;
    } else if (iequals(run, "MULTIPOINTZM")) {
      ordinates = 4;
    } else {
      continue;
    }
    while (pos < body.size() && ascii_space(body[pos])) ++pos;
    if (pos >= body.size() || body[pos] != '(') continue;
    std::int64_t depth = 0;
    while (pos < body.size()) {
      const char c = body[pos];
      if (c == '(') ++depth;
      // The matching parenthesis ends this multipoint; scanning resumes behind it, so later
      // members of a collection are still found.
      if (c == ')' && --depth == 0) {
        ++pos;
        break;
      }
      if (ascii_letter(c)) {
        const std::size_t word_start = pos;
        while (pos < body.size() && ascii_letter(body[pos])) ++pos;
        if (iequals(body.substr(word_start, pos - word_start), "EMPTY")) empties.emplace_back(word_start, ordinates);
        continue;
      }
      ++pos;
    }
  }
  if (empties.empty()) return std::string(body);
  std::string out;
  std::size_t copied = 0;
  for (const auto& [at, count] : empties) {
    out.append(body.substr(copied, at - copied));
    for (int i = 0; i < count; ++i) out += i == 0 ? "+NaN" : " +NaN";
    // Skips the five letters of EMPTY in the source text.
    copied = at + 5;
  }
  out.append(body.substr(copied));
  return out;
}

// Looks the children up by name and checks their types before any row is read. A null struct row
// becomes null text, and a dead row becomes an empty string without its children being looked at.
Result<ArrayPtr> native_to_text(const ArrayPtr& array, const std::string& name, const BitmapPtr& mask) {
  const auto* structs = dynamic_cast<const columnar::StructArray*>(array.get());
  if (structs == nullptr) {
    return Error::data_loss().format("geospatial value '{}' advertised StructArray but supplied {}", name,
                                     array->type()->ToString());
  }
  const auto malformed = [&](const std::string& text) {
    return Error::data_loss().format("geospatial value '{}' has malformed native Arrow data: {}", name, text);
  };
  const auto srid_child = structs->GetFieldByName("srid");
  const auto wkb_child = structs->GetFieldByName("wkb");
  const auto* srids = srid_child && srid_child->type_id() == Type::INT32
                          ? dynamic_cast<const columnar::Int32Array*>(srid_child.get())
                          : nullptr;
  if (srids == nullptr) return malformed("missing Int32 child 'srid'");
  const auto* wkbs = wkb_child && wkb_child->type_id() == Type::BINARY
                         ? dynamic_cast<const columnar::BinaryArray*>(wkb_child.get())
                         : nullptr;
  if (wkbs == nullptr) return malformed("missing Binary child 'wkb'");

  const std::int64_t rows = array->length();
  columnar::StringBuilder builder;
  if (!builder.Reserve(rows).ok() || !builder.ReserveData(reserve_hint(rows)).ok()) {
    return rebuild_failure(name, "could not reserve memory");
  }
  std::uint64_t total_bytes = 0;
  std::string text;
  for (std::int64_t row = 0; row < rows; ++row) {
    // Liveness is tested before nullness, so a row that is both dead and null also becomes an
    // empty string and not a null.
    if (!live(mask, row)) {
      (void)builder.Append(std::string_view());
      continue;
    }
    if (structs->IsNull(row)) {
      (void)builder.AppendNull();
      continue;
    }
    // A null SRID or WKB is accepted only under a null struct, where the row has already been
    // handled above.
    if (srids->IsNull(row) || wkbs->IsNull(row)) {
      return malformed("row " + std::to_string(row) + " has a null child under a non-null struct");
    }
    util::geo::Geometry geometry;
    std::string failure;
    if (!util::geo::read_wkb(wkbs->GetView(row), geometry, failure)) {
      return Error::data_loss().format("geospatial value '{}' row {} contains invalid WKB: {}", name, row, failure);
    }
    text.clear();
    const std::int32_t srid = srids->Value(row);
    // SRID 0 is written without a prefix, so 4326 gives "SRID=4326;" before the WKT while 0 gives
    // the bare WKT.
    if (srid != 0) text += "SRID=" + std::to_string(srid) + ";";
    if (auto error = util::geo::write_wkt(geometry, text)) {
      return Error::data_loss().format("geospatial value '{}' row {} could not be rendered as WKT: {}", name, row,
                                       error->text);
    }
    total_bytes += text.size();
    // Checked before the append so that the builder's 32-bit offsets are not pushed past their
    // range.
    if (total_bytes > kMaxArrayBytes) {
      return Error::data_loss().format(
          "geospatial value '{}' row {} could not be rendered as WKT: converted text exceeds 2147483647 bytes", name,
          row);
    }
    if (auto status = builder.Append(text); !status.ok()) return rebuild_failure(name, status.ToString());
  }
  auto built = builder.Finish();
  if (!built.ok()) return rebuild_failure(name, built.status().ToString());
  return *built;
}

// Only the array class differs between the two text types, since their offsets have different
// widths; both share convert_text and end in the same native layout.
Result<ArrayPtr> text_to_native(const ArrayPtr& array, const DataTypePtr& target, const GeoTag& tag,
                                const std::string& name, const BitmapPtr& mask) {
  if (array->type_id() == Type::STRING) {
    const auto* strings = dynamic_cast<const columnar::StringArray*>(array.get());
    if (strings == nullptr) {
      return Error::data_loss().format("geospatial value '{}' advertised StringArray but supplied {}", name,
                                       array->type()->ToString());
    }
    return convert_text(*strings, target, tag, name, mask);
  }
  if (array->type_id() == Type::LARGE_STRING) {
    const auto* strings = dynamic_cast<const columnar::LargeStringArray*>(array.get());
    if (strings == nullptr) {
      return Error::data_loss().format("geospatial value '{}' advertised LargeStringArray but supplied {}", name,
                                       array->type()->ToString());
    }
    return convert_text(*strings, target, tag, name, mask);
  }
  return Error::internal().format("geospatial text conversion for '{}' received unexpected Arrow type {}", name,
                                  array->type()->ToString());
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
