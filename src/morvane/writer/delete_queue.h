// DeleteQueue and DeleteCursor: the append-only log of delete operations of
// an index writer, and the independent read positions in it.
//
// The writer appends (push, or stamp_and_push which takes the stamp under the
// queue lock); every segment entry and every indexing worker reads through
// its own cursor. Appended operations first go to a write buffer under the
// queue's mutex; when a cursor reaches the end of what is linked, the buffer
// is turned into an immutable block linked after the last one. Linked blocks
// are read without any lock: a block's operations never change and its `next`
// link is set once (atomically). Blocks no cursor can reach any more are
// freed.
//
// DeleteQueue is a cheap handle (copies share the queue); all its methods are
// thread-safe. A DeleteCursor is a value owned by one thread at a time;
// clones advance independently.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "morvane/index/segment_meta.h"
#include "morvane/query/weight.h"
#include "morvane/writer/opstamp_counter.h"

namespace morvane::writer {

// One deletion: every document matching `target` whose own opstamp is below
// `opstamp` is to be deleted. The weight is shared by every cursor.
struct DeleteOperation {
  Opstamp opstamp = 0;
  std::shared_ptr<const query::Weight> target;
};

class DeleteCursor;

class DeleteQueue {
 public:
  // An empty queue.
  DeleteQueue();

  // Appends `operation`. Requires: its weight is set.
  void push(DeleteOperation operation);
  // Takes a stamp from `counter` and appends (stamp, target) under one lock,
  // so that any cursor that later sees a stamp above this one also sees this
  // operation. Returns the stamp.
  Opstamp stamp_and_push(OpstampCounter& counter, std::shared_ptr<const query::Weight> target);

  // A cursor positioned after everything appended so far: it sees exactly
  // the operations appended after this call, in append order.
  DeleteCursor cursor() const;

 private:
  friend class DeleteCursor;
  struct Block;
  struct Inner;

  std::shared_ptr<Inner> inner_;
};

class DeleteCursor {
 public:
  DeleteCursor(const DeleteCursor&) = default;
  DeleteCursor& operator=(const DeleteCursor&) = default;
  DeleteCursor(DeleteCursor&&) noexcept = default;
  DeleteCursor& operator=(DeleteCursor&&) noexcept = default;

  // The operation at the cursor, or nullptr when the cursor has reached the
  // end of what has been appended (a later call may find new operations).
  // The pointer stays valid while this cursor stays where it is.
  const DeleteOperation* get();
  // Moves past the current operation; false (and no move) at the end.
  bool advance();
  // Moves past every operation whose opstamp is below `target`, stopping at
  // the first one at or above it, or at the end.
  void skip_to(Opstamp target);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<DeleteQueue::Inner> queue,
               std::shared_ptr<const DeleteQueue::Block> block, size_t pos)
      : queue_(std::move(queue)), block_(std::move(block)), pos_(pos) {}

  // Steps onto the next block while the current one is used up; false when
  // nothing follows yet.
  bool load_block_if_required();

  std::shared_ptr<DeleteQueue::Inner> queue_;
  std::shared_ptr<const DeleteQueue::Block> block_;
  size_t pos_ = 0;
};

}  // namespace morvane::writer
