#include "vesk_indexer/index_manager/index_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <latch>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"
#include "morvane/common/utf8.h"
#include "morvane/directory/atomic_file.h"

namespace vesk {
namespace {

constexpr const char* LOG_TARGET = "vesk_indexer::index_manager";

namespace fs = std::filesystem;

// How often remove() empties a directory that files keep appearing in.
constexpr int REMOVE_ATTEMPTS = 5;

morvane::IoError io_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return morvane::IoError::from_errno(ec.value());
  }
  return morvane::IoError(morvane::IoErrorKind::Other, ec.message());
}

size_t blocking_pool_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

// Refuses a schema naming an analyzer the index does not register. The
// engine would only notice when it first indexes such a field, and that
// failure kills the database's writer for good: every later add and commit
// would fail until the database is reopened, where it fails again.
morvane::Result<void, AppError> check_tokenizers(const morvane::Index& index) {
  for (const morvane::FieldEntry& entry : index.schema().field_entries()) {
    const morvane::FieldType& type = entry.field_type();
    const morvane::TextFieldIndexing* indexing = nullptr;
    if (const auto* text = type.text_options()) indexing = text->get_indexing_options();
    if (const auto* json = type.json_object_options()) indexing = json->get_text_indexing_options();
    if (indexing == nullptr || index.tokenizers().get(indexing->tokenizer())) continue;
    return morvane::Err(AppError(app_error::InvalidSchema{
        fmt::format("unknown tokenizer '{}' for field '{}'", indexing->tokenizer(), entry.name())}));
  }
  return morvane::Ok();
}

}  // namespace

bool is_valid_database_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// The walk of dir_size below a directory reached without links.
morvane::Result<uint64_t, morvane::IoError> tree_size(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return morvane::Err(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return morvane::Err(io_error(ec));
    const fs::path& entry = it->path();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      // A writer of the database may remove a file between the listing and
      // this look: it no longer takes space.
      if (errno == ENOENT) continue;
      return morvane::Err(morvane::IoError::from_errno(errno));
    }
    // Links below the top are not followed: one that loops back would make
    // the walk endless, one that leads out of the database (to "/", say)
    // would measure other files, and one to a directory inside the tree
    // reaches what the walk counts anyway. Each counts as itself.
    if (S_ISDIR(st.st_mode)) {
      MORVANE_ASSIGN_OR_RETURN(uint64_t sub, tree_size(entry));
      total += sub;
      continue;
    }
    total += static_cast<uint64_t>(st.st_size);
  }
  if (ec) return morvane::Err(io_error(ec));
  return total;
}

}  // namespace

morvane::Result<uint64_t, morvane::IoError> dir_size(const fs::path& path) {
  std::error_code ec;
  // `path` itself is followed: a database directory may be a link.
  if (!fs::is_directory(path, ec)) return uint64_t{0};
  return tree_size(path);
}

IndexHandle::IndexHandle(std::string name, fs::path path, morvane::Index index,
                         morvane::writer::IndexWriter writer, morvane::IndexReader reader)
    : name_(std::move(name)),
      path_(std::move(path)),
      index_(std::move(index)),
      writer_(std::move(writer)),
      reader_(std::move(reader)) {}

morvane::Result<morvane::Opstamp, AppError> IndexHandle::commit() {
  WriterGuard guard = writer();
  auto committed = guard.get().commit();
  if (!committed) return morvane::Err(AppError(std::move(committed).error()));
  return *committed;
}

morvane::Result<void, AppError> IndexHandle::reload() {
  auto reloaded = reader_.reload();
  if (!reloaded) return morvane::Err(AppError(std::move(reloaded).error()));
  return morvane::Ok();
}

IndexManager::IndexManager(fs::path base_dir)
    : base_dir_(std::move(base_dir)), blocking_pool_(blocking_pool_threads()) {
  // Names every pool thread for logs and profiles: each task waits until
  // all have started, so every thread takes exactly one. The latch is shared
  // because a task may still be inside its wait after the constructor's own
  // wait has returned.
  const size_t threads = blocking_pool_threads();
  auto named = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
  for (size_t i = 0; i < threads; ++i) {
    asio::post(blocking_pool_, [named, i] {
      morvane::set_current_thread_name(fmt::format("vesk-blocking-{}", i));
      named->arrive_and_wait();
    });
  }
  named->wait();
}

IndexManager::~IndexManager() { blocking_pool_.join(); }

bool IndexManager::exists_on_disk(const std::string& name) const {
  if (!is_valid_database_name(name)) return false;
  std::error_code ec;
  // Anything counts, a dangling symbolic link included.
  fs::file_status status = fs::symlink_status(base_dir_ / name, ec);
  return !ec && fs::exists(status);
}

bool IndexManager::resolves_inside_base(const std::string& name) const {
  std::error_code ec;
  const fs::path base = fs::canonical(base_dir_, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(base_dir_ / name, ec);
  if (ec) return false;
  const fs::path rel = target.lexically_relative(base);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool IndexManager::is_open(const std::string& name) const {
  std::shared_lock lock(mu_);
  return indexes_.contains(name);
}

morvane::Result<std::shared_ptr<IndexHandle>, AppError> IndexManager::build_handle(
    const std::string& name, morvane::Index index) {
  auto writer = morvane::writer::open_writer(index, WRITER_MEMORY_BUDGET_BYTES);
  if (!writer) return morvane::Err(AppError(std::move(writer).error()));
  // The writer lock is held now, so no other process is replacing a file
  // here: a temporary file of the atomic write is a killed process's.
  if (auto removed = morvane::remove_atomic_replace_leftovers(base_dir_ / name); !removed) {
    morvane::log::get(LOG_TARGET)
        .warn("Failed to remove leftover temporary files of database '{}': {}", name,
              removed.error().to_string());
  } else if (*removed > 0) {
    morvane::log::get(LOG_TARGET)
        .info("Removed {} leftover temporary files of database '{}'", *removed, name);
  }
  auto reader = morvane::open_reader(index);
  if (!reader) return morvane::Err(AppError(std::move(reader).error()));
  return std::make_shared<IndexHandle>(name, base_dir_ / name, std::move(index),
                                       std::move(writer).value(), std::move(reader).value());
}

morvane::Result<std::shared_ptr<IndexHandle>, AppError> IndexManager::open(const std::string& name) {
  {
    std::shared_lock lock(mu_);
    if (auto it = indexes_.find(name); it != indexes_.end()) return it->second;
    if (removing_.contains(name)) return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  }
  if (!exists_on_disk(name)) return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  // A symbolic link that leads out of the base directory (or nowhere) is no
  // database: opening it would take locks, collect garbage and commit in
  // someone else's directory.
  if (!resolves_inside_base(name)) return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  // No lock while the engine opens: two openers of one closed database both
  // get here, and the second fails on the writer lock the first holds.
  auto index = morvane::Index::open_in_dir(base_dir_ / name);
  if (!index) return morvane::Err(AppError(std::move(index).error()));
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<IndexHandle> handle,
                           build_handle(name, std::move(index).value()));
  std::unique_lock lock(mu_);
  // A removal that began while the engine opened would leave this handle in
  // the table over a deleted directory. The handle is released after the
  // lock: its writer's shutdown joins threads.
  if (removing_.contains(name) || !exists_on_disk(name)) {
    lock.unlock();
    return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  }
  indexes_[name] = handle;
  return handle;
}

morvane::Result<std::shared_ptr<IndexHandle>, AppError> IndexManager::create(
    const std::string& name, const SchemaDefinition& definition) {
  if (!is_valid_database_name(name)) {
    return morvane::Err(AppError(morvane::IoError(morvane::IoErrorKind::InvalidInput,
                                                  "invalid database name: a database name is one "
                                                  "path component, not empty, \".\" or \"..\"")));
  }
  if (exists_on_disk(name)) return morvane::Err(AppError(app_error::DatabaseExists{name}));
  std::error_code ec;
  fs::create_directories(base_dir_, ec);
  if (ec) return morvane::Err(AppError(io_error(ec)));
  fs::path path = base_dir_ / name;
  if (::mkdir(path.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST) return morvane::Err(AppError(app_error::DatabaseExists{name}));
    return morvane::Err(AppError(morvane::IoError::from_errno(err)));
  }
  // The new entry of the base directory must be durable before a commit in
  // the database is acknowledged: the syncs of the index directory itself
  // do not cover its own name.
  if (auto synced = morvane::FileSystemCalls::system().sync_directory(base_dir_); !synced) {
    ::rmdir(path.c_str());
    return morvane::Err(AppError(std::move(synced).error()));
  }
  auto built = [&]() -> morvane::Result<std::shared_ptr<IndexHandle>, AppError> {
    MORVANE_ASSIGN_OR_RETURN(morvane::Schema schema, build_schema(definition));
    morvane::IndexBuilder builder;
    builder.schema(std::move(schema));
    auto index = builder.create_in_dir(path);
    if (!index) return morvane::Err(AppError(std::move(index).error()));
    MORVANE_TRY(check_tokenizers(*index));
    return build_handle(name, std::move(index).value());
  }();
  if (!built) {
    // The directory was made by this call: remove it so the name is free.
    fs::remove_all(path, ec);
    if (ec) {
      morvane::log::get(LOG_TARGET)
          .warn("Failed to remove the directory of database '{}' after a failed create: {}", name,
                ec.message());
    }
    return built;
  }
  std::unique_lock lock(mu_);
  indexes_[name] = *built;
  return built;
}

morvane::Result<bool, AppError> IndexManager::close(const std::string& name) {
  if (!exists_on_disk(name)) return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  std::shared_ptr<IndexHandle> dropped;
  {
    std::unique_lock lock(mu_);
    auto it = indexes_.find(name);
    if (it == indexes_.end()) return false;
    // Released after the lock: the writer's shutdown joins its threads.
    dropped = std::move(it->second);
    indexes_.erase(it);
  }
  return true;
}

morvane::Result<void, AppError> IndexManager::remove(const std::string& name) {
  if (!exists_on_disk(name)) return morvane::Err(AppError(app_error::DatabaseNotFound{name}));
  std::shared_ptr<IndexHandle> dropped;
  {
    std::unique_lock lock(mu_);
    if (auto it = indexes_.find(name); it != indexes_.end()) {
      dropped = std::move(it->second);
      indexes_.erase(it);
    }
    removing_.insert(name);
  }
  dropped.reset();
  std::error_code ec;
  // A request in flight on another connection may still hold the handle,
  // whose writer can add a file while the directory is emptied: empty it
  // again. Once the directory is gone no file can appear in it.
  for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
    ec.clear();
    fs::remove_all(base_dir_ / name, ec);
    if (ec != std::errc::directory_not_empty) break;
  }
  {
    std::unique_lock lock(mu_);
    removing_.erase(removing_.find(name));
  }
  if (ec) return morvane::Err(AppError(io_error(ec)));
  // Without this a power loss could bring the deleted database back.
  if (auto synced = morvane::FileSystemCalls::system().sync_directory(base_dir_); !synced) {
    return morvane::Err(AppError(std::move(synced).error()));
  }
  return morvane::Ok();
}

morvane::Result<std::vector<IndexInfo>, AppError> IndexManager::list() {
  std::vector<IndexInfo> infos;
  std::error_code ec;
  if (!fs::exists(base_dir_, ec)) return infos;
  fs::directory_iterator it(base_dir_, ec);
  if (ec) return morvane::Err(AppError(io_error(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return morvane::Err(AppError(io_error(ec)));
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec) || !morvane::is_valid_utf8(name)) continue;
    auto handle = open(name);
    if (!handle) continue;
    auto size = dir_size((*handle)->path());
    if (!size) continue;
    infos.push_back(IndexInfo{name, (*handle)->searcher().num_docs(), *size});
  }
  if (ec) return morvane::Err(AppError(io_error(ec)));
  return infos;
}

std::vector<std::string> IndexManager::close_all() {
  std::unique_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(indexes_.size());
  for (auto& [name, handle] : indexes_) {
    names.push_back(name);
    if (auto committed = handle->commit(); !committed) {
      morvane::log::get(LOG_TARGET)
          .warn("Failed to commit index '{}' during shutdown: {}", name, committed.error().to_string());
    }
  }
  indexes_.clear();
  return names;
}

}  // namespace vesk
