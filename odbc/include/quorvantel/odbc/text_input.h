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

// TextInput for text that is used whole here, before anything of the call goes on: a NUL with text
// after it is refused (HYC00, the message beginning with `what`) rather than cutting the text there.
std::string NulFreeTextInput(TextForm form, const void* text, int32_t length, const char* what);

// Attribute text (length in bytes or SQL_NTS) to UTF-8 in `out`, by the rule of NulFreeTextInput;
// a null value or a length of 0 or below leaves `out` empty. Narrow text must be valid UTF-8. On a
// refusal `out` is left as it was.
void AttributeTextInput(TextForm form, const void* value, int32_t length, std::string& out, const char* what);

}  // namespace quorvantel::odbc::core
