/*
 * Runs a BlockCompressorImpl on a worker thread that is fed by a bounded channel. The writer's
 * compress_block_and_write and stack calls wrap their work into Messages, and the thread applies
 * the Messages in order. Written block buffers come back through a mutex-guarded spare list so the
 * writer can fill its next block in them. close() closes the sending side, so the thread drains
 * the channel, closes the impl and stores its result; join() then hands that result back once. A
 * failure on the thread ends its loop and closes the receivers, so the next send fails and the
 * writer reports the thread's own error.
 */
#include "morvane/store/dedicated_thread_block_compressor.h"

#include <exception>
#include <system_error>

#include "morvane/common/thread_name.h"

namespace morvane::store {

Result<std::unique_ptr<DedicatedThreadBlockCompressor>, IoError>
DedicatedThreadBlockCompressor::start(Compressor compressor,
                                      std::unique_ptr<TerminatingWrite> writer) {
  // Built before the thread so the lambda can capture its address, which the unique_ptr keeps
  // stable. The constructor is private, so make_unique cannot be used.
  std::unique_ptr<DedicatedThreadBlockCompressor> self(new DedicatedThreadBlockCompressor());
  auto impl = std::make_unique<BlockCompressorImpl>(compressor, std::move(writer));
  try {
    DedicatedThreadBlockCompressor* raw = self.get();
    // The impl moves into the lambda and then into run, so the thread is its only owner. If
    // spawning throws, `self` is dropped with a non-joinable thread_, and the destructor returns
    // at once.
    self->thread_ = std::thread([raw, impl = std::move(impl)]() mutable { raw->run(std::move(impl)); });
  } catch (const std::system_error& error) {
    return Err(IoError(IoErrorKind::Other, std::string("failed to spawn thread: ") + error.what()));
  }
  return self;
}

DedicatedThreadBlockCompressor::~DedicatedThreadBlockCompressor() {
  // A thread that is already joined, or was never started, needs no stopping.
  if (!thread_.joinable()) return;
  // Set before the channel closes so that, once recv ends, process_messages skips closing the impl
  // and nothing more is written to the file.
  abandoned_.store(true);
  channel_.close_receivers();
  channel_.close_sender();
  thread_.join();
}

void DedicatedThreadBlockCompressor::run(std::unique_ptr<BlockCompressorImpl> impl) {
  set_current_thread_name(COMPRESSOR_THREAD_NAME);
  try {
    result_ = process_messages(*impl);
  } catch (...) {
    // An exception leaves result_ empty and marks the thread as panicked, which join() reports.
    panicked_ = true;
  }
  // Wakes a sender waiting for room: nothing will be received any more.
  channel_.close_receivers();
}

IoResult DedicatedThreadBlockCompressor::process_messages(BlockCompressorImpl& impl) {
  while (std::optional<Message> message = channel_.recv()) {
    // A stack message has no block, so it is handled alone and never recycled.
    if (message->stack != nullptr) {
      MORVANE_TRY(impl.stack(*message->stack));
      continue;
    }
    // The first failure returns from the loop, which ends the thread with that error.
    MORVANE_TRY(impl.compress_block_and_write(message->block, message->num_docs));
    // Only a buffer whose block was written goes back to the writer.
    recycle(std::move(message->block));
  }
  if (abandoned_.load()) return Ok();
  // Reached only when the sending side was closed by close(), not by the destructor.
  return std::move(impl).close();
}

IoResult DedicatedThreadBlockCompressor::send(Message message) {
  if (!thread_.joinable()) {
    return Err(IoError(IoErrorKind::Other, "Thread already joined."));
  }
  // send fails once the thread has closed the receivers, that is, once the thread has ended or is
  // ending.
  if (channel_.send(std::move(message))) return Ok();
  // The thread has ended early: its own error explains why.
  IoResult joined = join();
  // The thread succeeded yet stopped receiving, so there is no thread error to pass on.
  if (joined) return Err(IoError(IoErrorKind::Other, "compressor thread ended unexpectedly"));
  return joined;
}

void DedicatedThreadBlockCompressor::recycle(std::vector<uint8_t> block) {
  // clear() keeps the capacity, which is the point of reuse.
  block.clear();
  std::lock_guard lock(spare_mu_);
  // At most 4 spares are kept; a buffer beyond that is freed when `block` goes out of scope.
  if (spare_blocks_.size() < MAX_SPARE_BLOCKS) spare_blocks_.push_back(std::move(block));
}

std::vector<uint8_t> DedicatedThreadBlockCompressor::take_spare() {
  std::lock_guard lock(spare_mu_);
  if (spare_blocks_.empty()) return {};
  std::vector<uint8_t> spare = std::move(spare_blocks_.back());
  spare_blocks_.pop_back();
  return spare;
}

IoResult DedicatedThreadBlockCompressor::compress_block_and_write(std::vector<uint8_t>& block,
                                                                 uint32_t num_docs) {
  IoResult sent = send(Message{std::move(block), num_docs, nullptr});
  // Refilled even when the send failed, so the caller always gets back an empty vector, reused
  // when a spare exists.
  block = take_spare();
  return sent;
}

IoResult DedicatedThreadBlockCompressor::stack(StackSource source) {
  return send(Message{{}, 0, std::make_unique<StackSource>(std::move(source))});
}

IoResult DedicatedThreadBlockCompressor::close() {
  // The thread still processes the queued messages before recv reports the end.
  channel_.close_sender();
  return join();
}

IoResult DedicatedThreadBlockCompressor::join() {
  if (!thread_.joinable()) return Err(IoError(IoErrorKind::Other, "Thread already joined."));
  // Joining orders the thread's writes of result_ and panicked_ before the reads below.
  thread_.join();
  if (panicked_) return Err(IoError(IoErrorKind::Other, "Compressing thread panicked."));
  if (!result_.has_value()) return Err(IoError(IoErrorKind::Other, "Compressing thread panicked."));
  IoResult result = std::move(*result_);
  // Emptied so the result is handed out only once.
  result_.reset();
  return result;
}

}  // namespace morvane::store
