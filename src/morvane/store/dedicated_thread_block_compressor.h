// DedicatedThreadBlockCompressor: runs a BlockCompressorImpl on its own
// thread, "docstore-compressor-thread", so that compression and writing
// overlap with indexing.
//
// The writer side sends messages (a finished block, or a store to stack)
// through a channel of at most 3 messages; sending waits while 3 are queued.
// Block buffers go back the other way: once the thread has written a block
// it hands the buffer back, and the writer fills its next block in it, so
// buffers keep their capacity instead of being regrown for every block.
// The thread handles them in order and, once the sending side is closed,
// finishes the file and ends with the result. The first failure on the
// thread ends it: the next send fails, and the writer joins the thread and
// returns the thread's error, so an error is never lost. Joining: an
// exception that escaped the thread gives "Compressing thread panicked.", a
// second join "Thread already joined.". Destroying the compressor without
// close() abandons the file (nothing more is written) and joins the thread.
// Owned and called by one thread (the store writer's).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "morvane/common/bounded_channel.h"
#include "morvane/store/block_compressor.h"

namespace morvane::store {

// Passed by the store writer when the compressor thread lags 3 blocks behind.
inline constexpr std::string_view CHANNEL_FULL_SYNC_POINT = "BoundedChannel::send waits for room";

inline constexpr std::string_view COMPRESSOR_THREAD_NAME = "docstore-compressor-thread";
inline constexpr size_t COMPRESSOR_CHANNEL_CAPACITY = 3;
// Spare block buffers kept for reuse: enough for every block in flight.
inline constexpr size_t MAX_SPARE_BLOCKS = COMPRESSOR_CHANNEL_CAPACITY + 1;

class DedicatedThreadBlockCompressor final : public BlockCompressor {
 public:
  // Starts the thread. Failure: the I/O error of a thread that could not be
  // started.
  static Result<std::unique_ptr<DedicatedThreadBlockCompressor>, IoError> start(
      Compressor compressor, std::unique_ptr<TerminatingWrite> writer);

  ~DedicatedThreadBlockCompressor() override;
  DedicatedThreadBlockCompressor(const DedicatedThreadBlockCompressor&) = delete;
  DedicatedThreadBlockCompressor& operator=(const DedicatedThreadBlockCompressor&) = delete;

  // Takes the block's bytes and leaves in `block` a spare buffer from an
  // earlier block when there is one. Failure: the thread's error once it
  // has ended.
  IoResult compress_block_and_write(std::vector<uint8_t>& block, uint32_t num_docs) override;
  IoResult stack(StackSource source) override;
  // Closes the channel and joins the thread: its result, or the join errors.
  IoResult close() override;

 private:
  // A finished block of `num_docs` documents, or (when `stack` is set) a
  // store to append.
  struct Message {
    std::vector<uint8_t> block;
    uint32_t num_docs = 0;
    std::unique_ptr<StackSource> stack;
  };

  DedicatedThreadBlockCompressor() = default;

  void run(std::unique_ptr<BlockCompressorImpl> impl);
  IoResult process_messages(BlockCompressorImpl& impl);
  IoResult send(Message message);
  IoResult join();
  // Keeps a written block's buffer for reuse (called on the thread).
  void recycle(std::vector<uint8_t> block);
  // A spare buffer, or an empty one (called by the writer).
  std::vector<uint8_t> take_spare();

  BoundedChannel<Message> channel_{COMPRESSOR_CHANNEL_CAPACITY, CHANNEL_FULL_SYNC_POINT, 1};
  std::mutex spare_mu_;
  std::vector<std::vector<uint8_t>> spare_blocks_;  // Guarded by spare_mu_.
  std::atomic<bool> abandoned_{false};
  // Written by the thread before it ends; read after joining it.
  std::optional<IoResult> result_;
  bool panicked_ = false;
  std::thread thread_;
};

}  // namespace morvane::store
