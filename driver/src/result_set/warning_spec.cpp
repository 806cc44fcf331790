/*
 * Turns a warning kind into its message, SQLSTATE and native code, returning references to
 * function-local statics that stay valid after the call.
 */
#include "result_set/warning_spec.h"

namespace quorvantel::odbc {

const WarningSpec& LookupWarningSpec(WarningKind kind) {
  static const WarningSpec kFractional{"Fractional truncation", "01S07", 400};
  static const WarningSpec kRight{"String or binary data, right-truncated.", "01004", 1000100};
  static const WarningSpec kCustom{"", "", 0};
  switch (kind) {
    case WarningKind::FractionalTruncation:
      return kFractional;
    case WarningKind::RightTruncation:
      return kRight;
    case WarningKind::Custom:
      break;
  }
  // Values outside the enumerators also end here.
  return kCustom;
}

}  // namespace quorvantel::odbc
