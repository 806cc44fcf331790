// The close gate of a statement without a server: what its closes wait for once the requests and
// transfers it orders have ended.
#include <gtest/gtest.h>

#include "client/transport/close_gate.h"

namespace {

namespace rt = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::client::transport::StatementCloseGate;

TEST(StatementCloseGate, ABackgroundCloseWaitsOutTheLateReadsOfATransferDroppedUnanswered) {
  StatementCloseGate gate;
  gate.begin_close();
  EXPECT_TRUE(gate.settled_now());
  const auto dropped = rt::Clock::now();
  gate.note_unanswered_drop();
  EXPECT_FALSE(gate.settled_now());
  rt::block_on_current(gate.settled());
  EXPECT_GE(rt::Clock::now() - dropped, StatementCloseGate::kLateReadWait);
  EXPECT_TRUE(gate.settled_now());
}

TEST(StatementCloseGate, ACloseWaitsForTheTransfersOfItsResult) {
  StatementCloseGate gate;
  std::optional<rt::TaskCount::Hold> transfer(gate.result_transfers().hold());
  gate.begin_close();
  EXPECT_FALSE(gate.settled_now());
  transfer.reset();
  EXPECT_TRUE(gate.settled_now());
}

}  // namespace
