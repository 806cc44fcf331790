/*
 * Converts between Geometry trees and WKT text. WktWriter appends to the caller's string as it
 * walks the tree: keyword, suffix, then the body, with collection members written by recursion.
 * WktReader moves one cursor, pos_, over the text and steps back where a trial match fails. While
 * a body is read, dim and dim_known pass by reference through the helpers, so the first coordinate
 * can settle the dimension for those after it; set_dim then stamps the result on the finished
 * tree. The writer reports a dimension clash as an error text, while the reader just returns
 * false.
 */
#include "util/geo/wkt.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvantel_sql_kernel::util::geo {

namespace {

const char* keyword(GeometryType type) {
  switch (type) {
    case GeometryType::Point: return "POINT";
    case GeometryType::LineString: return "LINESTRING";
    case GeometryType::Polygon: return "POLYGON";
    case GeometryType::MultiPoint: return "MULTIPOINT";
    case GeometryType::MultiLineString: return "MULTILINESTRING";
    case GeometryType::MultiPolygon: return "MULTIPOLYGON";
    case GeometryType::GeometryCollection: return "GEOMETRYCOLLECTION";
  }
  return "GEOMETRY";
}

const char* suffix(Dimension dim) {
  switch (dim) {
    case Dimension::Xy: return "";
    case Dimension::Xyz: return " Z";
    case Dimension::Xym: return " M";
    case Dimension::Xyzm: return " ZM";
  }
  return "";
}

// A point with no ordinates counts as empty too, since the loop then finds nothing. One real
// ordinate is enough to make it non-empty: (NaN, 5) is written out as "NaN 5".
bool point_empty(const Geometry& point) {
  for (double value : point.ordinates) {
    if (!std::isnan(value)) return false;
  }
  return true;
}

// Children are the rings, outer ring first. An empty outer ring makes the whole polygon empty,
// whatever follows it.
bool polygon_empty(const Geometry& polygon) {
  return polygon.children.empty() || polygon.children.front().ordinates.empty();
}

// For the multi types and collections only the number of members counts: a MULTILINESTRING holding
// one empty line is not empty and comes out as "MULTILINESTRING(EMPTY)".
bool is_empty(const Geometry& geometry) {
  switch (geometry.type) {
    case GeometryType::Point: return point_empty(geometry);
    case GeometryType::LineString: return geometry.ordinates.empty();
    case GeometryType::Polygon: return polygon_empty(geometry);
    default: return geometry.children.empty();
  }
}

class WktWriter {
 public:
  explicit WktWriter(std::string& out) : out_(out) {}

  // On an error the text appended so far stays in out_, so a caller has to discard it. The loops
  // below stop at the first error.
  std::optional<WktRenderError> geometry(const Geometry& g) {
    out_ += keyword(g.type);
    out_ += suffix(g.dim);
    if (is_empty(g)) {
      out_ += " EMPTY";
      return std::nullopt;
    }
    // The blank only follows a suffix: "POINT(1 2)" but "POINT Z (1 2 3)".
    if (g.dim != Dimension::Xy) out_.push_back(' ');
    out_.push_back('(');
    std::optional<WktRenderError> error;
    switch (g.type) {
      // Owner and coordinate dimension are the same value here, so the mismatch check can only
      // fire for members of the multi types.
      case GeometryType::Point: error = coordinates(g.ordinates, g.dim, g.dim); break;
      case GeometryType::LineString: error = coordinates(g.ordinates, g.dim, g.dim); break;
      case GeometryType::Polygon: error = rings(g, g.dim); break;
      case GeometryType::MultiPoint:
      case GeometryType::MultiLineString:
      case GeometryType::MultiPolygon:
        // Members are of the collection's own member type (the readers refuse others).
        for (std::size_t i = 0; i < g.children.size() && !error; ++i) {
          if (i > 0) out_.push_back(',');
          const auto& member = g.children[i];
          // An empty member is written before any dimension check, so its own dim may differ from
          // the owner's without an error.
          if (is_empty(member)) {
            out_ += "EMPTY";
            continue;
          }
          out_.push_back('(');
          error = g.type == GeometryType::MultiPolygon ? rings(member, g.dim)
                                                       : coordinates(member.ordinates, member.dim, g.dim);
          out_.push_back(')');
        }
        break;
      case GeometryType::GeometryCollection:
        for (std::size_t i = 0; i < g.children.size() && !error; ++i) {
          if (i > 0) out_.push_back(',');
          // Each member writes its own keyword and suffix from its own dim, which is not compared
          // with the collection's.
          error = geometry(g.children[i]);
        }
        break;
    }
    out_.push_back(')');
    return error;
  }

 private:
  // Checks the polygon's dim against the owner; the dim stored in each ring is not consulted. A
  // ring without ordinates after the first comes out as "()", which polygon_body reads back.
  std::optional<WktRenderError> rings(const Geometry& polygon, Dimension owner) {
    for (std::size_t i = 0; i < polygon.children.size(); ++i) {
      if (i > 0) out_.push_back(',');
      out_.push_back('(');
      if (auto error = coordinates(polygon.children[i].ordinates, polygon.dim, owner)) return error;
      out_.push_back(')');
    }
    return std::nullopt;
  }

  // Ordinates lie flat in one vector, so the separator depends on the index. With three per
  // coordinate, 1 2 3 4 5 6 becomes "1 2 3,4 5 6": index 3 is a multiple of 3 and gets the comma.
  std::optional<WktRenderError> coordinates(const std::vector<double>& ordinates, Dimension dim, Dimension owner) {
    if (dim != owner) {
      return WktRenderError{std::string("coordinate dimension ") + dimension_name(dim) +
                            " does not match geometry dimension " + dimension_name(owner)};
    }
    const auto per = static_cast<std::size_t>(ordinate_count(dim));
    for (std::size_t i = 0; i < ordinates.size(); ++i) {
      if (i > 0) out_.push_back(i % per == 0 ? ',' : ' ');
      append_ordinate(ordinates[i], out_);
    }
    return std::nullopt;
  }

  std::string& out_;
};

// Recursive-descent reader over the WKT grammar of the writer above.
class WktReader {
 public:
  explicit WktReader(std::string_view text) : text_(text) {}

  // Text left after the geometry is an error, apart from white space.
  bool read(Geometry& out) {
    if (!geometry(out, 0)) return false;
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\f' || text_[pos_] == '\v')) {
      ++pos_;
    }
  }
  static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  // Takes the longest run of ASCII letters in upper case, which makes keywords case-insensitive.
  // Returns an empty string when the next character is no letter.
  std::string word() {
    skip_space();
    std::string out;
    while (pos_ < text_.size() && is_letter(text_[pos_])) out.push_back(static_cast<char>(std::toupper(text_[pos_++])));
    return out;
  }
  // Consumes the word when it matches; otherwise restores the cursor, including the white space
  // skipped on the way.
  bool peek_word(std::string_view expected) {
    const std::size_t saved = pos_;
    if (word() == expected) return true;
    pos_ = saved;
    return false;
  }
  bool expect(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // std::from_chars refuses a leading plus sign, so it is stepped over first. It does accept
  // exponents and the "NaN", "inf" and "-inf" that append_ordinate writes.
  bool number(double& value) {
    skip_space();
    std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '+') start = ++pos_;
    const auto result = std::from_chars(text_.data() + start, text_.data() + text_.size(), value);
    if (result.ec != std::errc()) return false;
    pos_ = static_cast<std::size_t>(result.ptr - text_.data());
    return true;
  }

  // One coordinate; the first one read fixes the dimension when the text gave none.
  bool coordinate(std::vector<double>& out, Dimension& dim, bool& dim_known) {
    std::size_t count = 0;
    double value = 0;
    // Reads until something is not a number, at most four. Once the dimension is known the count
    // must fit it: in "LINESTRING (1 2, 3 4 5)" the first pair fixes Xy, so the second coordinate
    // fails. Three ordinates without a suffix mean Z; M needs the suffix.
    while (count < 4 && number(value)) {
      out.push_back(value);
      ++count;
    }
    if (!dim_known) {
      if (count == 2) dim = Dimension::Xy;
      else if (count == 3) dim = Dimension::Xyz;
      else if (count == 4) dim = Dimension::Xyzm;
      else return false;
      dim_known = true;
    }
    return count == static_cast<std::size_t>(ordinate_count(dim));
  }

  bool coordinate_list(std::vector<double>& out, Dimension& dim, bool& dim_known) {
    if (!expect('(')) return false;
    do {
      if (!coordinate(out, dim, dim_known)) return false;
    } while (expect(','));
    return expect(')');
  }

  bool polygon_body(Geometry& polygon, Dimension& dim, bool& dim_known) {
    if (!expect('(')) return false;
    do {
      Geometry ring;
      ring.type = GeometryType::LineString;
      // Looks ahead for an empty ring "()", which coordinate_list would refuse because it wants at
      // least one coordinate. If no closing parenthesis follows, the cursor returns to the opening
      // one. The continue still evaluates the loop condition, so a comma leads on to the next
      // ring.
      if (peek('(') && (pos_ + 1 < text_.size())) {
        const std::size_t saved = pos_;
        ++pos_;
        if (expect(')')) {
          polygon.children.push_back(std::move(ring));
          continue;
        }
        pos_ = saved;
      }
      if (!coordinate_list(ring.ordinates, dim, dim_known)) return false;
      polygon.children.push_back(std::move(ring));
    } while (expect(','));
    return expect(')');
  }

  // Needed after the body is read, because a member may be built before the dimension is known: in
  // "MULTILINESTRING (EMPTY, (1 2 3, 4 5 6))" the second member settles Xyz and the first gets it
  // here. Members of a collection keep the dimension they were read with.
  static void set_dim(Geometry& g, Dimension dim) {
    g.dim = dim;
    for (auto& child : g.children) {
      if (g.type != GeometryType::GeometryCollection) set_dim(child, dim);
    }
  }

  bool geometry(Geometry& out, int depth) {
    // Only nested collections raise the depth. The limit bounds the recursion, so deeply nested
    // text cannot exhaust the stack.
    if (depth > kMaxGeometryDepth) return false;
    const std::string name = word();
    static constexpr std::pair<std::string_view, GeometryType> kTypes[] = {
        {"POINT", GeometryType::Point},
        {"LINESTRING", GeometryType::LineString},
        {"POLYGON", GeometryType::Polygon},
        {"MULTIPOINT", GeometryType::MultiPoint},
        {"MULTILINESTRING", GeometryType::MultiLineString},
        {"MULTIPOLYGON", GeometryType::MultiPolygon},
        {"GEOMETRYCOLLECTION", GeometryType::GeometryCollection},
    };
    bool known = false;
    for (const auto& [text, type] : kTypes) {
      if (name == text) {
        out.type = type;
        known = true;
      }
    }
    if (!known) return false;
    Dimension dim = Dimension::Xy;
    bool dim_known = true;
    // The next word may be EMPTY instead of a modifier, or there may be none. In both cases the
    // cursor goes back and the dimension stays open, so "POINT EMPTY" reaches the EMPTY test below
    // with the default Xy.
    const std::size_t saved = pos_;
    const std::string modifier = word();
    if (modifier == "Z") dim = Dimension::Xyz;
    else if (modifier == "M") dim = Dimension::Xym;
    else if (modifier == "ZM") dim = Dimension::Xyzm;
    else {
      pos_ = saved;
      dim_known = false;
    }
    if (peek_word("EMPTY")) {
      out.dim = dim;
      // An empty point is held as all-NaN ordinates, the form point_empty recognises.
      if (out.type == GeometryType::Point) out.ordinates.assign(ordinate_count(dim), std::numeric_limits<double>::quiet_NaN());
      return true;
    }
    bool ok = false;
    switch (out.type) {
      case GeometryType::Point:
        ok = expect('(') && coordinate(out.ordinates, dim, dim_known) && expect(')');
        break;
      case GeometryType::LineString:
        ok = coordinate_list(out.ordinates, dim, dim_known);
        break;
      case GeometryType::Polygon:
        ok = polygon_body(out, dim, dim_known);
        break;
      case GeometryType::MultiPoint:
        ok = multi_point(out, dim, dim_known);
        break;
      case GeometryType::MultiLineString:
      case GeometryType::MultiPolygon:
        ok = multi(out, dim, dim_known);
        break;
      case GeometryType::GeometryCollection:
        if (!expect('(')) return false;
        do {
          Geometry member;
          // A member starts with its own keyword and decides its own dimension; the collection's
          // suffix is not handed down.
          if (!geometry(member, depth + 1)) return false;
          out.children.push_back(std::move(member));
        } while (expect(','));
        ok = expect(')');
        break;
    }
    if (!ok) return false;
    if (out.type != GeometryType::GeometryCollection) set_dim(out, dim);
    else out.dim = dim;
    return true;
  }

  bool multi_point(Geometry& out, Dimension& dim, bool& dim_known) {
    if (!expect('(')) return false;
    do {
      Geometry point;
      // Accepts both "MULTIPOINT ((1 2), (3 4))" and "MULTIPOINT (1 2, 3 4)"; the choice is made
      // for each point, and an opened parenthesis must be closed.
      const bool wrapped = expect('(');
      if (!coordinate(point.ordinates, dim, dim_known)) return false;
      if (wrapped && !expect(')')) return false;
      out.children.push_back(std::move(point));
    } while (expect(','));
    return expect(')');
  }

  bool multi(Geometry& out, Dimension& dim, bool& dim_known) {
    if (!expect('(')) return false;
    const auto member_type =
        out.type == GeometryType::MultiLineString ? GeometryType::LineString : GeometryType::Polygon;
    do {
      Geometry member;
      member.type = member_type;
      // An EMPTY member leaves dim_known as it is, so a later member can still fix the dimension.
      if (peek_word("EMPTY")) {
        out.children.push_back(std::move(member));
        continue;
      }
      const bool ok = member_type == GeometryType::LineString ? coordinate_list(member.ordinates, dim, dim_known)
                                                              : polygon_body(member, dim, dim_known);
      if (!ok) return false;
      out.children.push_back(std::move(member));
    } while (expect(','));
    return expect(')');
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

void append_ordinate(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  // Fixed notation can be long: the largest double has 309 digits before the point and the
  // smallest needs 324 after it. With sign and point, 400 bytes hold every finite value.
  char buf[400];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, result.ptr);
}

std::optional<WktRenderError> write_wkt(const Geometry& geometry, std::string& out) {
  return WktWriter(out).geometry(geometry);
}

// Clears out first, so nothing of an earlier value remains. After a false return it may hold the
// part read before the fault.
bool read_wkt(std::string_view text, Geometry& out) {
  out = Geometry{};
  return WktReader(text).read(out);
}

}  // namespace quorvantel_sql_kernel::util::geo
