#include "morvane/writer/delete_queue.h"

#include <utility>

#include "morvane/common/check.h"

namespace morvane::writer {

struct DeleteQueue::Block {
  explicit Block(std::vector<DeleteOperation> ops) : operations(std::move(ops)) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // A long chain released at once would otherwise be destroyed recursively;
  // unlink the blocks only this one still holds, one by one.
  ~Block() {
    std::shared_ptr<const Block> rest = std::move(next_owner);
    while (rest != nullptr && rest.use_count() == 1) {
      std::shared_ptr<const Block> after = std::move(rest->next_owner);
      rest = std::move(after);
    }
  }

  // The following block, or nothing while this is the last one.
  std::shared_ptr<const Block> next_block() const {
    if (next.load(std::memory_order_acquire) == nullptr) return nullptr;
    // Written once before `next` was published, never changed while a
    // reader holds this block.
    return next_owner;
  }
  // Requires: the queue lock held, and no block linked yet.
  void link(std::shared_ptr<const Block> block) const {
    next_owner = std::move(block);
    next.store(next_owner.get(), std::memory_order_release);
  }

  const std::vector<DeleteOperation> operations;

 private:
  mutable std::shared_ptr<const Block> next_owner;
  mutable std::atomic<const Block*> next{nullptr};
};

struct DeleteQueue::Inner {
  std::mutex mu;
  // Guarded by mu: operations not yet in a block.
  std::vector<DeleteOperation> buffer;
  // Guarded by mu: the last linked block (nothing follows it).
  std::shared_ptr<const Block> tail = std::make_shared<const Block>(std::vector<DeleteOperation>{});

  // Links the buffered operations after the tail. Requires: mu held.
  void flush_locked() {
    if (buffer.empty()) return;
    auto block = std::make_shared<const Block>(std::exchange(buffer, {}));
    tail->link(block);
    tail = std::move(block);
  }

  // The block after `block`, linking the buffer first when `block` is the
  // tail; nullptr when nothing follows.
  std::shared_ptr<const Block> next_of(const Block& block) {
    std::shared_ptr<const Block> next = block.next_block();
    if (next != nullptr) return next;
    std::lock_guard lock(mu);
    next = block.next_block();
    if (next != nullptr) return next;
    // Only the tail has no successor, so `block` is the tail here.
    flush_locked();
    return block.next_block();
  }
};

DeleteQueue::DeleteQueue() : inner_(std::make_shared<Inner>()) {}

void DeleteQueue::push(DeleteOperation operation) {
  MORVANE_CHECK(operation.target != nullptr, "assertion failed: delete operation has a target");
  std::lock_guard lock(inner_->mu);
  inner_->buffer.push_back(std::move(operation));
}

Opstamp DeleteQueue::stamp_and_push(OpstampCounter& counter,
                                    std::shared_ptr<const query::Weight> target) {
  MORVANE_CHECK(target != nullptr, "assertion failed: delete operation has a target");
  std::lock_guard lock(inner_->mu);
  const Opstamp opstamp = counter.stamp();
  inner_->buffer.push_back(DeleteOperation{opstamp, std::move(target)});
  return opstamp;
}

DeleteCursor DeleteQueue::cursor() const {
  std::lock_guard lock(inner_->mu);
  inner_->flush_locked();
  return DeleteCursor(inner_, inner_->tail, inner_->tail->operations.size());
}

bool DeleteCursor::load_block_if_required() {
  while (pos_ >= block_->operations.size()) {
    std::shared_ptr<const DeleteQueue::Block> next = queue_->next_of(*block_);
    if (next == nullptr) return false;
    block_ = std::move(next);
    pos_ = 0;
  }
  return true;
}

const DeleteOperation* DeleteCursor::get() {
  if (!load_block_if_required()) return nullptr;
  return &block_->operations[pos_];
}

bool DeleteCursor::advance() {
  if (!load_block_if_required()) return false;
  ++pos_;
  return true;
}

void DeleteCursor::skip_to(Opstamp target) {
  while (const DeleteOperation* op = get()) {
    if (op->opstamp >= target) return;
    advance();
  }
}

}  // namespace morvane::writer
