#pragma once

// A scriptable in-memory driver behind the handle layer, so unit tests exercise the entry points
// without a kernel or a network.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/connection.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/core/statement.h"

namespace fake {

using quorvantel::odbc::core::Statement;

struct Column {
  std::string name;
  int16_t sql_type = 4;  // SQL_INTEGER
  size_t precision = 10;
  size_t scale = 0;
};

// One executed statement's outcome, chosen by a test.
struct Script {
  std::vector<Column> columns;              // a result set when not empty
  std::vector<std::vector<int64_t>> rows;   // integer cells, one vector per row
  int64_t update_count = -1;
  // Rows whose execution fails (by execution ordinal, 0-based), with this SQLSTATE.
  std::set<uint64_t> failing_executions;
  std::string failure_state = "22018";
  // Asynchronous executions stay running for this many polls.
  int polls_before_done = 0;
  // TryMove reports "pending" this many times before giving rows.
  int pending_fetches = 0;
  // What DescribeParameter answers, by parameter number; an empty entry is an undescribed marker.
  std::vector<std::optional<Statement::ParameterDescription>> parameters;
  // Catalog slots throw instead of answering.
  bool catalog_fails = false;
};

// What the fake saw; tests read it after driving the entry points.
struct Journal {
  std::vector<std::string> prepared;
  std::vector<std::vector<Statement::BoundParameter>> bound;
  // The bytes of every non-null bound value, captured at execution.
  std::vector<std::vector<std::optional<std::string>>> values;
  quorvantel::odbc::core::ConnPropertyMap last_properties;
  int closes = 0;
  int cancels = 0;
  int result_closes = 0;
  uint64_t executions = 0;
  // Catalog slot calls: "<slot> <argument> ...", names quoted, a null name as <null>.
  std::vector<std::string> catalog_calls;
  // C type, precision and scale of the last GetData the result set received.
  struct GetDataRequest {
    int16_t c_type = 0;
    int precision = 0;
    int scale = 0;
  } get_data;
};

Script& CurrentScript();
Journal& CurrentJournal();
// Clears script and journal.
void Reset();

class FakeResultSet;

}  // namespace fake
