// The result set of a catalog call: described by its fixed columns, fetched like any result.
#include "columnar/c/abi.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_columns.h"
#include "catalog/type_info.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "statement/result_set_factory.h"

namespace quorvantel::odbc {
namespace {

// Returns the message of the DriverException the call throws, so a test can compare the whole
// text. A call that returns normally records a failure and yields an empty string; an exception of
// another type passes through.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    return e.GetMessageText();
  }
  ADD_FAILURE() << "no DriverException";
  return {};
}

TEST(CatalogResultSetTest, TypeInfoIsDescribedByItsDescriptorsAndFetchable) {
  auto result_set =
      MakeCatalogResultSet(nullptr, kTypeInfoDescriptors, kTypeInfoDescriptorCount, "type info",
                           BuildTypeInfo(SQL_TYPE_TIMESTAMP));
  auto metadata = result_set->GetMetadata();
  ASSERT_EQ(metadata->GetColumnCount(), 20u);
  EXPECT_EQ(metadata->GetColumnName(1), "TYPE_NAME");
  EXPECT_EQ(metadata->GetConciseType(1), SQL_WVARCHAR);
  EXPECT_EQ(metadata->IsNullable(1), SQL_NO_NULLS);
  EXPECT_EQ(metadata->GetConciseType(3), SQL_INTEGER);
  EXPECT_EQ(metadata->IsNullable(3), SQL_NULLABLE);
  EXPECT_TRUE(metadata->IsUnsigned(20));
  // The row has to be fetched before GetData can read it. One row here and zero from the second
  // Move show that the type filter left exactly one.
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  int32_t size = 0;
  int64_t length = 0;
  EXPECT_EQ(result_set->GetData(3, SQL_C_SLONG, 0, 0, &size, sizeof(size), &length), SQL_SUCCESS);
  EXPECT_EQ(size, 29);
  char name[32] = {};
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "TIMESTAMP");
  EXPECT_EQ(result_set->Move(1, 0, 0, nullptr), 0u);
  result_set->Close();
}

// A stream whose schema cannot be read, counting its releases.
struct BrokenStream {
  // Static because the callbacks are lambdas without captures, as plain C function pointers
  // require, so they have no other place to count.
  static int releases;
  static ArrowArrayStream Make() {
    ArrowArrayStream stream{};
    // In the Arrow C stream interface any nonzero return is an error, and the schema stays
    // unfilled.
    stream.get_schema = [](ArrowArrayStream*, ArrowSchema*) { return 5; };
    // Null means no detail is available, so the expected message ends without a reason.
    stream.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    stream.release = [](ArrowArrayStream* self) {
      ++releases;
      // A null release pointer marks the stream as released under the Arrow convention.
      self->release = nullptr;
    };
    return stream;
  }
};
int BrokenStream::releases = 0;

TEST(CatalogResultSetTest, UnreadableOrMismatchedSchemasFailAndReleaseTheStream) {
  BrokenStream::releases = 0;
  EXPECT_EQ(ErrorOf([] { MakeCatalogResultSet(nullptr, kTablesDescriptors, kTablesDescriptorCount, "tables",
                                             BrokenStream::Make()); }),
            "Failed to get schema from tables stream");
  EXPECT_EQ(BrokenStream::releases, 1);
  // This stream has a readable schema, but its 20 fields do not match the tables descriptors, so
  // the call gets past the schema read and fails on the count.
  EXPECT_EQ(ErrorOf([] { MakeCatalogResultSet(nullptr, kTablesDescriptors, kTablesDescriptorCount, "tables",
                                             BuildTypeInfo(SQL_ALL_TYPES)); }),
            "Descriptor count must match schema field count");
}

}  // namespace
}  // namespace quorvantel::odbc
