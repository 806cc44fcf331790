#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/variant.hpp>

#include "quorvantel/odbc/core/connection_properties.h"
#include "quorvantel/odbc/core/statement.h"

namespace quorvantel::odbc::core {

class Diagnostics;

// A driver connection. Failures are thrown as DriverException; warnings go to GetDiagnostics().
class Connection {
 public:
  enum AttributeId : int32_t {
    ACCESS_MODE = 0,         // SQL_ATTR_ACCESS_MODE
    CONNECTION_DEAD = 1,     // SQL_ATTR_CONNECTION_DEAD, read only
    CONNECTION_TIMEOUT = 2,  // SQL_ATTR_CONNECTION_TIMEOUT
    CURRENT_CATALOG = 3,     // SQL_ATTR_CURRENT_CATALOG
    LOGIN_TIMEOUT = 4,       // SQL_ATTR_LOGIN_TIMEOUT
    PACKET_SIZE = 5,         // SQL_ATTR_PACKET_SIZE
    AUTOCOMMIT = 6,          // SQL_ATTR_AUTOCOMMIT
    TXN_ISOLATION = 7,       // SQL_ATTR_TXN_ISOLATION
  };
  using AttributeValue = boost::variant<std::string, void*, uint64_t, uint32_t>;
  using InfoValue = boost::variant<std::string, uint32_t, uint16_t>;

  virtual ~Connection() = default;

  // Fills missing_properties with the required keys that properties lacks.
  virtual void Connect(const ConnPropertyMap& properties, std::vector<std::string_view>& missing_properties) = 0;
  virtual void Close() = 0;
  virtual std::shared_ptr<Statement> CreateStatement() = 0;
  virtual bool SetAttribute(AttributeId id, const AttributeValue& value) = 0;
  virtual std::optional<AttributeValue> GetAttribute(AttributeId id) = 0;
  virtual InfoValue GetInfo(uint16_t info_type) = 0;
  virtual void EndTransaction(bool commit) = 0;
  virtual Diagnostics& GetDiagnostics() = 0;
};

}  // namespace quorvantel::odbc::core
