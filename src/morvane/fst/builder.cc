/*
 * Turns keys given in strictly increasing order into FST bytes, streamed to a borrowed writer.
 * insert checks the key against the previous one and shares its common prefix with the
 * unfinished-node stack. It then compiles and freezes the nodes past that prefix and pushes the
 * new suffix. compile writes a node only when the registry holds no identical one. write_node
 * picks the one-transition form or the general form. Bytes collect in buffer_ and reach the writer
 * in chunks of about 64 KiB. written_ counts every byte produced, so addresses are known before
 * flushing. finish compiles the rest and appends the key count and root address.
 */
#include "morvane/fst/builder.h"

#include <algorithm>

#include "morvane/common/check.h"
#include "morvane/common/key_bytes.h"
#include "morvane/common/little_endian.h"
#include "morvane/fst/common_inputs.h"
#include "morvane/fst/node.h"
#include "morvane/fst/pack.h"

namespace morvane::fst {

namespace {

// Node bytes are handed to the writer in chunks of about this size.
constexpr size_t BUFFER_FLUSH_LEN = 64 * 1024;

void append_u64_le(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[8];
  store_u64_le(bytes, value);
  out.insert(out.end(), bytes, bytes + 8);
}

}  // namespace

Builder::Builder(Write& writer) : writer_(&writer) { buffer_.reserve(BUFFER_FLUSH_LEN + 2048); }

Result<Builder, FstError> Builder::create(Write& writer) {
  Builder builder(writer);
  append_u64_le(builder.buffer_, VERSION);
  append_u64_le(builder.buffer_, 0);  // FST type
  // written_ counts the header, so the first node starts at offset 16 and no real node address can
  // be 0 or 1.
  builder.written_ = HEADER_LEN;
  MORVANE_TRY(builder.flush_buffer());
  return builder;
}

Result<void, FstError> Builder::flush_buffer() {
  if (buffer_.empty()) return Ok();
  IoResult result = writer_->write_all(std::span<const uint8_t>(buffer_));
  // The buffer is cleared even when the write fails; after such a failure the builder must be
  // dropped.
  buffer_.clear();
  if (!result) return Err(FstError::io(std::move(result).error()));
  return Ok();
}

Result<void, FstError> Builder::insert(std::span<const uint8_t> key, uint64_t value) {
  MORVANE_CHECK(!finished_, "assertion failed: insert after finish");
  if (has_last_key_) {
    const int c = compare_keys(key, last_key_);
    if (c == 0) return Err(FstError::duplicate_key(key));
    if (c < 0) return Err(FstError::out_of_order(last_key_, key));
  }
  // The previous key is replaced only after both order checks pass, so a rejected key leaves the
  // builder as it was.
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;
  ++num_keys_;
  if (key.empty()) {
    // Only the first key can be empty: the root itself becomes final.
    unfinished_.root().node.is_final = true;
    unfinished_.root().node.final_output = value;
    return Ok();
  }
  // rest is the part of value not carried by the outputs along the shared prefix, and it is handed
  // to the new suffix.
  auto [prefix_len, rest] = unfinished_.find_common_prefix_and_set_output(key, value);
  if (prefix_len == key.size()) {
    // The key is a prefix of the previous one, which the order check excludes.
    MORVANE_CHECK(rest == 0, "assertion failed: out.is_zero()");
    return Ok();
  }
  // Nodes deeper than the shared prefix can no longer change, because every later key is larger
  // and branches off at this prefix or above it.
  MORVANE_TRY(compile_from(prefix_len));
  unfinished_.add_suffix(key.subspan(prefix_len), rest);
  return Ok();
}

Result<void, FstError> Builder::compile_from(size_t depth) {
  uint64_t addr = NONE_ADDRESS;
  // Trace with a stack of length 4 and depth 1. Entry 3 is compiled and popped, and its address is
  // frozen into entry 2's pending transition. Entry 2 is then compiled and popped, and after the
  // loop its address goes to entry 1.
  while (depth + 1 < unfinished_.len()) {
    if (addr != NONE_ADDRESS) unfinished_.freeze_top_last(addr);
    MORVANE_ASSIGN_OR_RETURN(addr, compile(unfinished_.top().node));
    unfinished_.pop();
  }
  if (addr != NONE_ADDRESS) unfinished_.freeze_top_last(addr);
  return Ok();
}

Result<void, FstError> Builder::finish() {
  MORVANE_CHECK(!finished_, "assertion failed: finish called twice");
  finished_ = true;
  MORVANE_TRY(compile_from(0));
  MORVANE_CHECK(unfinished_.len() == 1, "assertion failed: self.stack.len() == 1");
  MORVANE_CHECK(!unfinished_.root().has_last, "assertion failed: self.stack[0].last.is_none()");
  uint64_t root_addr = EMPTY_ADDRESS;
  // Without keys the root is left unwritten: an empty FST is header and footer.
  if (num_keys_ > 0) {
    MORVANE_ASSIGN_OR_RETURN(root_addr, compile(unfinished_.root().node));
  }
  // The footer is the key count followed by the root address, which Fst::open reads back from the
  // last 16 bytes.
  append_u64_le(buffer_, num_keys_);
  append_u64_le(buffer_, root_addr);
  written_ += FOOTER_LEN;
  MORVANE_TRY(flush_buffer());
  IoResult flushed = writer_->flush();
  if (!flushed) return Err(FstError::io(std::move(flushed).error()));
  return Ok();
}

Result<uint64_t, FstError> Builder::compile(const BuilderNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return EMPTY_ADDRESS;
  const Registry::Lookup lookup = registry_.find(node);
  if (lookup.found) return lookup.addr;
  write_node(node);
  // The state byte ends the node, so written_ - 1 is its offset and serves as the node's address.
  last_addr_ = written_ - 1;
  registry_.set_addr(lookup.cell, last_addr_);
  // Flushing happens only after a whole node is buffered, so each node's bytes reach the writer in
  // a single write.
  if (buffer_.size() >= BUFFER_FLUSH_LEN) MORVANE_TRY(flush_buffer());
  return last_addr_;
}

void Builder::write_node(const BuilderNode& node) {
  const uint64_t start = written_;
  const size_t before = buffer_.size();
  // A target is stored as its distance back from this node's first byte. A target at 100 from a
  // node starting at 130 is delta 30, and the empty final node is delta 0.
  const auto delta_of = [start](uint64_t addr) -> uint64_t {
    return addr == EMPTY_ADDRESS ? 0 : start - addr;
  };
  if (!node.is_final && node.trans.size() == 1) {
    const BuilderTransition& t = node.trans[0];
    const uint8_t code = common_idx(t.inp);
    // When the only transition has no output and leads to the node just written, no address or
    // output is stored. Only the state byte 0xC0 | code is written, preceded by the input byte
    // when that byte has no inline code.
    if (t.out == 0 && t.addr == last_addr_) {
      if (code == 0) buffer_.push_back(t.inp);
      buffer_.push_back(static_cast<uint8_t>(0xC0 | code));
    } else {
      const uint8_t osize = t.out == 0 ? 0 : pack_size(t.out);
      const uint64_t delta = delta_of(t.addr);
      const uint8_t tsize = pack_size(delta);
      pack_uint(buffer_, t.out, osize);
      pack_uint(buffer_, delta, tsize);
      // The size byte holds the delta's byte width in its high nibble and the output's width in
      // its low nibble; an osize of 0 means no output bytes.
      buffer_.push_back(static_cast<uint8_t>((tsize << 4) | osize));
      if (code == 0) buffer_.push_back(t.inp);
      buffer_.push_back(static_cast<uint8_t>(0x80 | code));
    }
    written_ += buffer_.size() - before;
    return;
  }

  const size_t k = node.trans.size();
  MORVANE_CHECK(k <= 256, "assertion failed: node.trans.len() <= 256");
  uint8_t tsize = 0;
  bool any_output = node.is_final && node.final_output != 0;
  // osize starts at 1 for a non-final node and at the final output's width for a final one, then
  // grows to the widest transition output. If no output is nonzero it drops to 0 and no output
  // bytes are written.
  uint8_t osize = node.is_final ? pack_size(node.final_output) : 1;
  for (const BuilderTransition& t : node.trans) {
    tsize = std::max(tsize, pack_size(delta_of(t.addr)));
    osize = std::max(osize, pack_size(t.out));
    any_output = any_output || t.out != 0;
  }
  if (!any_output) osize = 0;
  if (node.is_final && osize > 0) pack_uint(buffer_, node.final_output, osize);
  if (osize > 0) {
    // Outputs, deltas and inputs are each laid out from the last transition to the first, and the
    // state byte comes at the highest offset.
    for (size_t i = k; i-- > 0;) pack_uint(buffer_, node.trans[i].out, osize);
  }
  for (size_t i = k; i-- > 0;) pack_uint(buffer_, delta_of(node.trans[i].addr), tsize);
  for (size_t i = k; i-- > 0;) buffer_.push_back(node.trans[i].inp);
  // Above the threshold, a 256-byte table maps each input byte to its transition index, with 255
  // for bytes that have no transition.
  if (k > TRANS_INDEX_THRESHOLD) {
    const size_t at = buffer_.size();
    buffer_.resize(at + 256, 255);
    for (size_t i = 0; i < k; ++i) buffer_[at + node.trans[i].inp] = static_cast<uint8_t>(i);
  }
  buffer_.push_back(static_cast<uint8_t>((tsize << 4) | osize));
  // Counts from 1 to 63 fit in the state byte's low six bits. Other counts get a byte of their
  // own, where 256 is written as 1, since a count of 1 never needs that byte.
  const bool count_in_state = k >= 1 && k <= 63;
  if (!count_in_state) buffer_.push_back(static_cast<uint8_t>(k == 256 ? 1 : k));
  buffer_.push_back(static_cast<uint8_t>((node.is_final ? 0x40 : 0) | (count_in_state ? k : 0)));
  written_ += buffer_.size() - before;
}

}  // namespace morvane::fst
