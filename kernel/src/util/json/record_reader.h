#pragma once
// Objects read from a table of members instead of a hand-written loop:
//
//   constexpr Member<SessionVersion> kSessionVersionMembers[] = {
//       member<&SessionVersion::version_id, read_i64>("version_id", Presence::Required),
//   };
//   SessionVersion v = read_record("struct SessionVersion", r, kSessionVersionMembers);
//
// A row names the JSON member, the struct member it fills and the value reader that parses it. Unknown
// members are skipped, a member that comes twice fails ("duplicate field `x`") and, after the object,
// required members that never came fail in table order ("missing field `x`").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::util::json {

enum class Presence { Optional, Required };

template <class Record>
struct Member {
  std::string_view name;
  void (*read)(ValueReader&, Record&);
  Presence presence = Presence::Optional;
};

namespace detail {

template <class Pointer>
struct MemberOf;
template <class Record, class Value>
struct MemberOf<Value Record::*> {
  using record = Record;
};

template <auto Field, auto Parse>
void read_into(ValueReader& r, typename MemberOf<decltype(Field)>::record& out) {
  out.*Field = Parse(r);
}

}  // namespace detail

// A row that fills `Field` with what `Parse(ValueReader&)` gives.
template <auto Field, auto Parse>
constexpr Member<typename detail::MemberOf<decltype(Field)>::record> member(std::string_view name,
                                                                            Presence presence = Presence::Optional) {
  return {name, &detail::read_into<Field, Parse>, presence};
}

template <class Record>
void read_members(ValueReader& r, Record& out, std::span<const Member<Record>> members) {
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    std::size_t index = 0;
    while (index < members.size() && members[index].name != *key) ++index;
    if (index == members.size()) {
      r.skip_value();
      continue;
    }
    seen.mark(index, members[index].name);
    members[index].read(r, out);
  }
  for (std::size_t index = 0; index < members.size(); ++index) {
    if (members[index].presence == Presence::Required) seen.require(index, members[index].name);
  }
}

// Reads one object (`expected` names it in type errors, e.g. "struct ColumnInfo") from its table.
template <class Record>
Record read_record(std::string_view expected, ValueReader& r, std::span<const Member<Record>> members) {
  Record out;
  r.begin_object(expected);
  read_members(r, out, members);
  return out;
}

template <class Record, std::size_t N>
Record read_record(std::string_view expected, ValueReader& r, const Member<Record> (&members)[N]) {
  static_assert(N <= 64, "FieldTracker follows at most 64 members");
  return read_record(expected, r, std::span<const Member<Record>>(members));
}

// Value readers for table rows.
inline std::string read_text(ValueReader& r) { return r.read_string(); }
inline std::int64_t read_i64(ValueReader& r) { return r.read_i64(); }
inline std::int32_t read_i32(ValueReader& r) { return r.read_i32(); }
inline bool read_bool(ValueReader& r) { return r.read_bool(); }

// Null gives none; anything else goes to `Parse`.
template <auto Parse>
auto or_null(ValueReader& r) -> std::optional<decltype(Parse(r))> {
  if (r.take_null()) return std::nullopt;
  return Parse(r);
}

// A JSON array of what `Parse` reads.
template <auto Parse>
auto list_of(ValueReader& r) -> std::vector<decltype(Parse(r))> {
  std::vector<decltype(Parse(r))> out;
  r.begin_array("a sequence");
  while (r.next_element()) out.push_back(Parse(r));
  return out;
}

}  // namespace quorvantel_sql_kernel::util::json
