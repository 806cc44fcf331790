#pragma once
// The session handle owns one Session (a shared reference to the session's shared state).

#include <quorvantel_sql_kernel/kernel.h>

#include "c_abi/fork_guard.h"
#include "session/session.h"

struct kernel_session_t {
  quorvantel_sql_kernel::session::Session session;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};
