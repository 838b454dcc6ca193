/*
 * Checks, in one table, the message, the code and the wrapped RPC response for nine variants:
 * every one except IndexError. Each row goes through to_string, code and app_error_to_response,
 * and the response must carry the same code and the id 3 it was given.
 */
#include "vesk_indexer/error/app_error.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(AppErrorTest, MessagesAndCodes) {
  struct Row {
    AppError error;
    const char* message;
    int32_t code;
  };
  // The IoError row builds its AppError through the IoError constructor, so it lands in Io at
  // index 8 and expects -32603 like Json at index 9.
  const Row rows[] = {
      {app_error::DatabaseNotFound{"notes"}, "Database not found: notes", -32001},
      {app_error::DatabaseExists{"notes"}, "Database already exists: notes", -32002},
      {app_error::NoDatabaseSelected{}, "No database selected", -32003},
      {app_error::InvalidSchema{"x"}, "Invalid schema: x", -32004},
      {app_error::InvalidQuery{"x"}, "Invalid query: x", -32005},
      {app_error::InvalidDocument{"x"}, "Invalid document: x", -32006},
      {app_error::FieldNotFound{"title"}, "Field not found: title", -32007},
      {morvane::IoError::from_errno(13), "IO error: Permission denied (os error 13)", -32603},
      {app_error::Json{"bad"}, "Parse error: bad", -32603},
  };
  for (const Row& row : rows) {
    // Labels any failure with the expected message, so a broken row can be told apart within the
    // loop.
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.error.to_string(), row.message);
    EXPECT_EQ(row.error.code(), row.code);
    // The plain 3 becomes the Json id, which the response must hand back unchanged.
    RpcResponse response = app_error_to_response(3, row.error);
    // A fatal check: the next lines dereference error_info, so without it the test stops here
    // instead of reading an empty optional.
    ASSERT_TRUE(response.error_info);
    EXPECT_EQ(response.error_info->code, row.code);
    EXPECT_EQ(response.id, 3);
  }
}

}  // namespace
}  // namespace vesk
