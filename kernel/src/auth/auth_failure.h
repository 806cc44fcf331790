#pragma once

#include <string_view>

#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::auth {

using kernel_error::Error;

// Rewrites an authentication failure as "could not <action>: <old message>" ("could not <action>"
// when the message is empty); every other field of the error is kept.
Error could_not(Error error, std::string_view action);

}  // namespace quorvantel_sql_kernel::auth
