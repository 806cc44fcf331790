#pragma once
// The kernel's HTTP layer as the telemetry code names it: inside the telemetry namespaces "client"
// is the telemetry client's namespace, so the HTTP layer goes by `http`.

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
}

namespace quorvantel_sql_kernel::telemetry {
namespace http = ::quorvantel_sql_kernel::client::http;
}
