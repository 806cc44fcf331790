#pragma once

#include <cstdint>
#include <string_view>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_form.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

// What the buffer length and the returned length of a text output count. Attribute, information
// and descriptor calls count bytes; connection strings, cursor names, SQLNativeSql and diagnostic
// messages count characters. For narrow text the two are the same.
enum class LengthUnit { kBytes, kCharacters };

// The bytes of one character of the form: a SQLWCHAR unit of wide text, a byte of narrow text
// (which never needs the SQLWCHAR width decided).
inline uint32_t CharacterSize(TextForm form) { return form == TextForm::kWide ? GetSqlWCharSize() : 1; }

struct CopiedText {
  uint64_t length;  // of the whole text, in the call's unit, without terminator
  bool truncated;   // a buffer was given and the text with its terminator did not fit
};

// Copies as much of utf8 as fits into buffer (buffer_length in `unit`; a negative one holds
// nothing), zero-terminated whenever a terminator fits. Text of either form is cut only between
// characters, so a short buffer never ends in part of one (a UTF-8 sequence or a surrogate pair).
// The body of WriteTextOutput.
CopiedText CopyTextOutput(std::string_view utf8, TextForm form, LengthUnit unit, void* buffer, int64_t buffer_length);

// Writes one text output argument: the text into buffer, its whole length (saturated to what
// Length holds) into *length_out, and on truncation the 01004 warning into `warnings` with
// SQL_SUCCESS_WITH_INFO. Diagnostic reads pass no `warnings`: they add no record of their own.
template <typename Length>
SQLRETURN WriteTextOutput(std::string_view utf8, TextForm form, LengthUnit unit, void* buffer, int64_t buffer_length,
                          Length* length_out, Diagnostics* warnings) {
  const CopiedText copied = CopyTextOutput(utf8, form, unit, buffer, buffer_length);
  if (length_out != nullptr) *length_out = SaturatedLength<Length>(copied.length);
  if (!copied.truncated) return SQL_SUCCESS;
  if (warnings != nullptr) warnings->AddTruncationWarning();
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace quorvantel::odbc::core
