#pragma once
// The configuration handle: the record the setters fill and kernel_session_open takes over.

#include <quorvantel_sql_kernel/kernel.h>

#include "config/session_config.h"

struct kernel_session_config_t {
  quorvantel_sql_kernel::config::SessionConfig config;
};
