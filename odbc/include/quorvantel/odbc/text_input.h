#pragma once

#include <cstdint>
#include <string>

#include "quorvantel/odbc/text_form.h"

namespace quorvantel::odbc::core {

// Application input text to UTF-8. `length` counts the form's characters (bytes of SQLCHAR text,
// units of SQLWCHAR text) or is SQL_NTS; another negative length is HY090, and a null text or a
// length of 0 is the empty text. NULs that the length covers at the end are a terminator and are
// dropped; one with text after it stays, for the caller to refuse. Narrow text must be valid UTF-8;
// it never takes part in deciding the SQLWCHAR width.
std::string TextInput(TextForm form, const void* text, int32_t length);

// Attribute text (length in bytes or SQL_NTS) to UTF-8 in `out`, up to its first zero character;
// a null value or a length of 0 or below leaves `out` empty. Narrow text must be valid UTF-8.
void AttributeTextInput(TextForm form, const void* value, int32_t length, std::string& out);

}  // namespace quorvantel::odbc::core
