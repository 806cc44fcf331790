#pragma once

// The driver manager's ODBC headers, included only through here.
//
// unixODBC's sqltypes.h defines BOOL as a macro for int; left defined, it would rewrite every later
// token BOOL (columnar::Type::BOOL among them) in whatever file happens to include an ODBC header
// first. Nothing in this project uses the macro, so it is dropped once, here, and files may include
// this header and columnar's in any order.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef BOOL
#undef BOOL
#endif
