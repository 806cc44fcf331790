#include "quorvantel/odbc/text_input.h"

#include <cstring>

#include <utf8.h>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/nul_free_text.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

namespace {

// Narrow input is taken as UTF-8 and checked as the wide conversion checks wide input: bytes that
// are not UTF-8 fail the call (HY000 "Invalid UTF-8") rather than reaching the warehouse.
void CheckUtf8(const char* begin, const char* end) {
  const char* invalid = utf8::find_invalid(begin, end);
  if (invalid != end) throw utf8::invalid_utf8(static_cast<uint8_t>(*invalid));
}

}  // namespace

std::string TextInput(TextForm form, const void* text, int32_t length) {
  if (form == TextForm::kWide) {
    std::string utf8 = ODBC::SqlWcharToString(static_cast<const SQLWCHAR*>(text), length);
    utf8.resize(WithoutTerminatingNuls(utf8).size());
    return utf8;
  }
  if (length < 0 && length != SQL_NTS) throw DriverException::InvalidLength();
  if (length == 0 || text == nullptr) return {};
  const char* chars = static_cast<const char*>(text);
  const size_t bytes = length == SQL_NTS ? std::strlen(chars) : static_cast<size_t>(length);
  const std::string_view given = WithoutTerminatingNuls(std::string_view(chars, bytes));
  CheckUtf8(given.data(), given.data() + given.size());
  return std::string(given);
}

std::string NulFreeTextInput(TextForm form, const void* text, int32_t length, const char* what) {
  std::string utf8 = TextInput(form, text, length);
  RequireNoNul(utf8, what);
  return utf8;
}

void AttributeTextInput(TextForm form, const void* value, int32_t length, std::string& out, const char* what) {
  if (value == nullptr || (length != SQL_NTS && length <= 0)) {
    out.clear();
    return;
  }
  // A byte length counts whole SQLWCHAR units of wide text; a part of one is no character.
  const int32_t characters =
      form == TextForm::kWide && length != SQL_NTS
          ? static_cast<int32_t>(static_cast<uint32_t>(length) / GetSqlWCharSizeForInput(value, length))
          : length;
  out = NulFreeTextInput(form, value, characters, what);
}

}  // namespace quorvantel::odbc::core
