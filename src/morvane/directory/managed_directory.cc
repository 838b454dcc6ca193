/*
 * Wraps another Directory and keeps the set of paths the engine created in one shared block,
 * mirrored to ".managed.json". Registration inserts a path under the reader-writer mutex and bumps
 * a generation counter. persist_managed_paths then copies the set under a read lock and writes it
 * with no mutex held, using the generation to skip writes that a newer snapshot already covers.
 * Reads go through open_checked, which splits off and checks the footer, and open_write_unbuffered
 * wraps the inner writer in a FooterProxy. collect_garbage picks dead paths while META_LOCK is
 * held, deletes them after releasing it, then drops them from the set, syncs and rewrites the
 * list.
 */
#include "morvane/directory/managed_directory.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "morvane/common/json_reader.h"
#include "morvane/common/kill_point.h"
#include "morvane/common/log.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/utf8.h"
#include "morvane/directory/crc32_hasher.h"
#include "morvane/directory/footer.h"
#include "morvane/directory/footer_proxy.h"
#include "morvane/error/debug_format.h"

namespace morvane {
namespace {

spdlog::logger& logger() { return log::get("morvane::directory::managed_directory"); }

// An empty path is not internal. Only the first character of the native string is tested, so
// "a/.x" is managed.
bool is_internal(const std::filesystem::path& path) {
  return !path.native().empty() && path.native().front() == '.';
}

// Length of the invalid sequence at the front of `bytes` that one
// replacement character stands for: the lead byte plus the continuation
// bytes that still fit its pattern.
size_t invalid_sequence_len(std::span<const uint8_t> bytes) {
  // Precondition: `bytes` is non-empty. utf8_lossy calls this only when the front is not valid,
  // and the result is at least 1, so the caller's loop always advances.
  const uint8_t lead = bytes[0];
  size_t needed = 0;
  uint8_t second_lo = 0x80;
  uint8_t second_hi = 0xBF;
  // Lead bytes outside the UTF-8 ranges (0x80–0xC1, 0xF5–0xFF) take the else branch and are
  // replaced one byte at a time.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // UTF-8 narrows the second byte after these leads to rule out overlong forms (0xE0) and
    // surrogates (0xED).
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    // The same narrowing rules out overlong forms (0xF0) and code points past U+10FFFF (0xF4).
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    return 1;
  }
  size_t len = 1;
  // Stops at the first byte that breaks the pattern or at the end of input, so a truncated
  // sequence costs one replacement. Example: E2 82 41 gives len 2, and 0x41 is then copied as
  // valid text. E0 80 gives len 1, since 0x80 is below 0xA0, and 0x80 is then replaced on its own.
  for (size_t i = 0; i < needed && len < bytes.size(); ++i) {
    const uint8_t b = bytes[len];
    const bool fits = i == 0 ? (b >= second_lo && b <= second_hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++len;
  }
  return len;
}

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  // This is only a starting size: each replacement writes three bytes where as few as one were
  // consumed.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t valid = valid_utf8_prefix(bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), valid);
    bytes = bytes.subspan(valid);
    // Leaving here once the rest is valid keeps invalid_sequence_len from reading bytes[0] of an
    // empty span.
    if (bytes.empty()) break;
    out += "\xEF\xBF\xBD";
    bytes = bytes.subspan(invalid_sequence_len(bytes));
  }
  return out;
}

// Each array entry becomes one path, and duplicates collapse in the set. Errors are plain strings
// that wrap turns into DataCorruption.
Result<std::set<std::filesystem::path>, std::string> parse_managed_paths(std::string_view text) {
  MORVANE_ASSIGN_OR_RETURN(const nlohmann::json json, read_json(text));
  if (!json.is_array()) {
    return Err(fmt::format("invalid type: {}, expected a sequence", json.type_name()));
  }
  std::set<std::filesystem::path> paths;
  for (const nlohmann::json& item : json) {
    if (!item.is_string()) {
      return Err(fmt::format("invalid type: {}, expected a string", item.type_name()));
    }
    paths.emplace(item.get<std::string>());
  }
  return paths;
}

// The set iterates in path order, so the text is deterministic: {"b.idx", "a.idx"} becomes
// ["a.idx","b.idx"] plus a newline. The -1 indent gives compact output, and false leaves non-ASCII
// bytes unescaped.
std::string serialize_managed_paths(const std::set<std::filesystem::path>& paths) {
  nlohmann::json json = nlohmann::json::array();
  for (const std::filesystem::path& path : paths) json.push_back(path.native());
  // Replacing invalid UTF-8 keeps dump() from throwing on odd file names.
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

// A FileHandle over a FileSlice: the payload of a footed file.
class SliceFileHandle final : public FileHandle {
 public:
  // Byte ranges are relative to the payload, so callers never see the footer.
  explicit SliceFileHandle(FileSlice slice) : slice_(std::move(slice)) {}
  Result<OwnedBytes, IoError> read_bytes(ByteRange range) const override {
    return slice_.read_bytes_slice(range);
  }
  size_t len() const override { return slice_.len(); }
  std::string debug_string() const override { return slice_.debug_string(); }

 private:
  FileSlice slice_;
};

}  // namespace

// There is one block per wrap call. Every copy and box_clone of the ManagedDirectory holds it
// through shared_ptr, so they all share one managed set and one write order.
struct ManagedDirectory::Shared {
  std::shared_ptr<const Directory> directory;

  // Orders writes of ".managed.json". Taken before mu, never after it.
  std::mutex persist_mu;
  // Generation of the last snapshot written successfully. It never moves backwards, because a
  // write happens only for a larger generation.
  uint64_t persisted_generation = 0;  // Guarded by persist_mu.

  mutable std::shared_mutex mu;
  std::set<std::filesystem::path> managed_paths;  // Guarded by mu.
  uint64_t generation = 0;                        // Guarded by mu; bumped on every change.
};

Result<ManagedDirectory, MorvaneError> ManagedDirectory::wrap(
    std::unique_ptr<Directory> directory) {
  auto shared = std::make_shared<Shared>();
  // The list is read before the directory moves into the shared block, and without footer
  // handling, because it is written with atomic_write.
  Result<std::vector<uint8_t>, OpenReadError> content = directory->atomic_read(MANAGED_FILEPATH);
  if (content) {
    Result<std::set<std::filesystem::path>, std::string> paths =
        parse_managed_paths(utf8_lossy(*content));
    if (!paths) {
      return Err(DataCorruption(
          std::string(MANAGED_FILEPATH),
          "Managed file cannot be deserialized: " + debug_quote(paths.error()) + ". "));
    }
    shared->managed_paths = std::move(*paths);
  } else if (!content.error().is<OpenReadError::FileDoesNotExist>()) {
    return Err(MorvaneError(std::move(content).error()));
  }
  shared->directory = std::move(directory);
  return ManagedDirectory(std::move(shared));
}

// Example: caller A bumps the generation to 5 and caller B to 6. B takes persist_mu first and
// writes a snapshot at 6 that holds both paths. A then sees 6 >= 5 and returns without writing;
// both return only after a list containing their path has been written.
IoResult ManagedDirectory::persist_managed_paths(uint64_t generation) const {
  std::lock_guard persist_lock(shared_->persist_mu);
  if (shared_->persisted_generation >= generation) return Ok();
  std::string text;
  uint64_t snapshot_generation;
  {
    // The shared lock covers only the copy into text. The write below runs without mu, so readers
    // and registrations are not held up by I/O.
    std::shared_lock lock(shared_->mu);
    text = serialize_managed_paths(shared_->managed_paths);
    snapshot_generation = shared_->generation;
  }
  MORVANE_TRY(shared_->directory->atomic_write(
      MANAGED_FILEPATH,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  // Set only after a successful write. On failure it keeps its old value, so the next call writes
  // again.
  shared_->persisted_generation = snapshot_generation;
  return Ok();
}

IoResult ManagedDirectory::register_file_as_managed(const std::filesystem::path& path) const {
  if (is_internal(path)) return Ok();
  uint64_t generation;
  bool first_file;
  {
    std::unique_lock lock(shared_->mu);
    // A path already in the set returns at once, with no write and no sync.
    if (!shared_->managed_paths.insert(path).second) return Ok();
    generation = ++shared_->generation;
    // True when the set was empty before this insert, which also happens again after garbage
    // collection has emptied it.
    first_file = shared_->managed_paths.size() <= 1;
  }
  // The list is written before this returns, and open_write_unbuffered calls this before creating
  // the file.
  MORVANE_TRY(persist_managed_paths(generation));
  // The first registration creates ".managed.json"; its directory entry
  // must be durable too. Later rewrites replace an entry that already is.
  if (first_file) MORVANE_TRY(shared_->directory->sync_directory());
  return Ok();
}

Result<GarbageCollectionResult, MorvaneError> ManagedDirectory::collect_garbage(
    const std::function<std::set<std::filesystem::path>()>& living_files) const {
  logger().info("Garbage collect");
  std::vector<std::filesystem::path> candidates;
  {
    // META_LOCK waits until it is free. The held lock lives only in this block, so it is released
    // before any file is deleted.
    Result<HeldLock, LockError> meta_lock = shared_->directory->acquire_lock(META_LOCK);
    if (!meta_lock) {
      logger().error("Failed to acquire lock for GC");
      return Err(MorvaneError::lock_failure(std::move(meta_lock).error()));
    }
    std::set<std::filesystem::path> managed;
    {
      std::shared_lock lock(shared_->mu);
      // Copying the set means living_files runs and candidates are chosen without mu held, so
      // registrations can proceed meanwhile.
      managed = shared_->managed_paths;
    }
    // The living set is taken after the managed snapshot: a file registered
    // and referenced meanwhile is either missing from the snapshot or living.
    const std::set<std::filesystem::path> living = living_files();
    for (const std::filesystem::path& path : managed) {
      // META_FILEPATH is kept even when the living set does not name it.
      if (path == META_FILEPATH || is_internal(path) || living.count(path) != 0) continue;
      candidates.push_back(path);
    }
  }

  GarbageCollectionResult result;
  // Deletions run with no lock or mutex held, and every candidate is tried even after an earlier
  // one failed.
  for (const std::filesystem::path& path : candidates) {
    Result<void, DeleteError> deleted = shared_->directory->delete_file(path);
    if (deleted) {
      logger().info("Deleted {}", debug_path(path));
      result.deleted_files.push_back(path);
      kill_point("inside_gc");
    } else if (deleted.error().is<DeleteError::FileDoesNotExist>()) {
      result.deleted_files.push_back(path);
    } else {
      logger().error("Failed to delete {}", debug_path(path));
      // A failed path stays in the managed set, so the next collection tries it again.
      result.failed_to_delete_files.push_back(path);
    }
  }

  // When nothing was deleted, the list is not rewritten and the directory is not synced.
  if (!result.deleted_files.empty()) {
    uint64_t generation;
    {
      std::unique_lock lock(shared_->mu);
      for (const std::filesystem::path& path : result.deleted_files) {
        // Only the deleted paths are erased; paths registered since the snapshot stay.
        shared_->managed_paths.erase(path);
      }
      generation = ++shared_->generation;
    }
    // Syncing first makes the deletions durable before the list drops them. A crash between the
    // two leaves the list naming missing files, which the next collection counts as deleted.
    MORVANE_TRY(shared_->directory->sync_directory());
    MORVANE_TRY(persist_managed_paths(generation));
  }
  return result;
}

std::set<std::filesystem::path> ManagedDirectory::list_managed_files() const {
  std::shared_lock lock(shared_->mu);
  return shared_->managed_paths;
}

Result<FileSlice, OpenReadError> ManagedDirectory::open_checked(
    const std::filesystem::path& path) const {
  MORVANE_ASSIGN_OR_RETURN(FileSlice file, shared_->directory->open_read(path));
  // The footer is split off the end of the file, and only the payload slice is returned.
  Result<std::pair<Footer, FileSlice>, IoError> extracted = Footer::extract_footer(file);
  if (!extracted) return Err(OpenReadError::wrap_io_error(std::move(extracted).error(), path));
  auto [footer, payload] = std::move(extracted).value();
  // Only the footer's version is checked here; the CRC is compared only by validate_checksum.
  Result<void, Incompatibility> compatible = footer.check_compatibility();
  if (!compatible) return Err(OpenReadError::IncompatibleIndex{compatible.error()});
  return payload;
}

Result<std::shared_ptr<const FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  MORVANE_ASSIGN_OR_RETURN(FileSlice payload, open_checked(path));
  return std::shared_ptr<const FileHandle>(std::make_shared<const SliceFileHandle>(payload));
}

Result<FileSlice, OpenReadError> ManagedDirectory::open_read(
    const std::filesystem::path& path) const {
  return open_checked(path);
}

Result<void, MorvaneError> ManagedDirectory::validate_checksum(
    const std::filesystem::path& path) const {
  MORVANE_ASSIGN_OR_RETURN(FileSlice file, shared_->directory->open_read(path));
  Result<std::pair<Footer, FileSlice>, IoError> extracted = Footer::extract_footer(file);
  if (!extracted) {
    return Err(MorvaneError(OpenReadError::wrap_io_error(std::move(extracted).error(), path)));
  }
  const auto& [footer, payload] = *extracted;
  // The whole payload is read into memory to be hashed, so the cost grows with the file's size.
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes, payload.read_bytes());
  const uint32_t actual = Crc32Hasher::of(bytes.as_slice());
  if (actual != footer.crc) {
    return Err(DataCorruption(path, fmt::format("Checksum mismatch: the footer records crc {} but "
                                                "the payload hashes to {}.",
                                                footer.crc, actual)));
  }
  return Ok();
}

Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> ManagedDirectory::open_write_unbuffered(
    const std::filesystem::path& path) const {
  // Registration comes first: if it fails, nothing is created. If creation fails afterwards, the
  // path stays registered, and a later collection drops it as missing once it is not living.
  IoResult registered = register_file_as_managed(path);
  if (!registered) return Err(OpenWriteError::wrap_io_error(std::move(registered).error(), path));
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TerminatingWrite> writer,
                           shared_->directory->open_write_unbuffered(path));
  return std::unique_ptr<TerminatingWrite>(std::make_unique<FooterProxy>(std::move(writer)));
}

IoResult ManagedDirectory::atomic_write(const std::filesystem::path& path,
                                        std::span<const uint8_t> bytes) const {
  MORVANE_TRY(register_file_as_managed(path));
  // No footer is added here, and open_read would look for one. Files written this way are read
  // back with atomic_read.
  return shared_->directory->atomic_write(path, bytes);
}

Result<void, DeleteError> ManagedDirectory::delete_file(const std::filesystem::path& path) const {
  // This leaves the managed set alone; the entry stays until a collection finds the file missing.
  return shared_->directory->delete_file(path);
}

Result<bool, OpenReadError> ManagedDirectory::exists(const std::filesystem::path& path) const {
  return shared_->directory->exists(path);
}

Result<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(
    const std::filesystem::path& path) const {
  return shared_->directory->atomic_read(path);
}

IoResult ManagedDirectory::sync_directory() const { return shared_->directory->sync_directory(); }

Result<HeldLock, LockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return shared_->directory->acquire_lock(lock);
}

Result<WatchSubscription, MorvaneError> ManagedDirectory::watch(WatchCallback callback) const {
  return shared_->directory->watch(std::move(callback));
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  // Only the handle is copied. The clone shares the same block and sees every registration.
  return std::make_unique<ManagedDirectory>(*this);
}

std::string ManagedDirectory::debug_string() const {
  return "ManagedDirectory(" + shared_->directory->debug_string() + ")";
}

}  // namespace morvane
