// IndexManager: the process-wide table of open databases under one base
// directory. Shared by every connection through a shared_ptr.
//
// A database is one engine index in its own directory, base_dir/name. An
// open database is an IndexHandle: the engine Index, its one IndexWriter
// (behind a mutex, taken for each add, delete or commit) and its
// IndexReader, which reloads by itself shortly after a commit.
//
// Threads: every method may be called from any thread. The methods block
// (file system and engine work); callers on an event loop run them on the
// manager's blocking pool (blocking_executor()). The table lock is never held
// while the engine opens or creates an index or a writer lock is awaited,
// except by close_all, which commits every database under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/thread_pool.hpp>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/index/index.h"
#include "morvane/reader/index_reader.h"
#include "morvane/writer/index_writer.h"
#include "vesk_indexer/error/app_error.h"
#include "vesk_indexer/index_manager/request_gate.h"
#include "vesk_indexer/schema/schema_definition.h"

namespace vesk {

// The memory budget of every database's writer, over all its threads.
inline constexpr uint64_t WRITER_MEMORY_BUDGET_BYTES = 50'000'000;

// Whether `name` can denote a database: one path component, that is not
// empty, not "." or "..", and without '/' or NUL.
bool is_valid_database_name(std::string_view name);

// The bytes below `path` (itself followed if it is a link): 0 if it is not
// a directory; otherwise the sum over its entries, directories recursively
// and every other entry by its own length. Symbolic links below `path` are
// not followed and count as themselves, so that a link looping back or
// leading out of the tree cannot make the walk endless or measure other
// files. An entry removed while the walk runs counts 0 (open databases
// write and remove files at any time); any other error stops the walk and
// is returned.
morvane::Result<uint64_t, morvane::IoError> dir_size(const std::filesystem::path& path);

class IndexHandle {
 public:
  // Holds the writer lock for as long as it lives.
  class WriterGuard {
   public:
    const morvane::writer::IndexWriter& operator*() const { return *writer_; }
    const morvane::writer::IndexWriter* operator->() const { return writer_; }
    morvane::writer::IndexWriter& get() { return *writer_; }

   private:
    friend class IndexHandle;
    WriterGuard(std::mutex& mu, morvane::writer::IndexWriter& writer) : lock_(mu), writer_(&writer) {}
    std::unique_lock<std::mutex> lock_;
    morvane::writer::IndexWriter* writer_;
  };

  IndexHandle(std::string name, std::filesystem::path path, morvane::Index index,
              morvane::writer::IndexWriter writer, morvane::IndexReader reader);

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  const morvane::Index& index() const { return index_; }
  const morvane::Schema& schema() const { return index_.schema(); }

  // Waits for the writer lock.
  WriterGuard writer() { return WriterGuard(writer_mu_, writer_); }
  // Commits under the writer lock and returns the commit opstamp. Does not
  // reload the reader. Failure: IndexError.
  morvane::Result<morvane::Opstamp, AppError> commit();
  // Makes a searcher over the last commit current. Failure: IndexError.
  morvane::Result<void, AppError> reload();
  // The reader's current searcher; never waits.
  morvane::Searcher searcher() const { return reader_.searcher(); }

 private:
  std::string name_;
  std::filesystem::path path_;
  morvane::Index index_;
  std::mutex writer_mu_;
  morvane::writer::IndexWriter writer_;  // Guarded by writer_mu_.
  morvane::IndexReader reader_;
};

struct IndexInfo {
  std::string name;
  uint64_t doc_count = 0;
  uint64_t size_bytes = 0;
};

class IndexManager {
 public:
  // An empty table; touches nothing on disk.
  explicit IndexManager(std::filesystem::path base_dir);
  ~IndexManager();

  const std::filesystem::path& base_dir() const { return base_dir_; }
  // The pool that runs the manager's blocking calls for event-loop callers.
  asio::thread_pool::executor_type blocking_executor() { return blocking_pool_.get_executor(); }
  // Waits until the blocking calls handed to the pool have finished; calls
  // handed over later never run. For shutdown, after close_all: the
  // connections whose calls were in flight may then be torn down safely.
  void stop_blocking_pool() { blocking_pool_.join(); }
  // Every client request runs holding a pass of this gate; shutdown closes
  // it and waits for the requests in flight before close_all.
  RequestGate& request_gate() { return request_gate_; }

  // The open database `name`, opened now if only on disk. Failures:
  // DatabaseNotFound when nothing is at base_dir/name, the name is not a
  // single path component, or base_dir/name is a symbolic link whose target
  // is missing or lies outside base_dir; IndexError when the engine cannot open it (no
  // index there, its writer held elsewhere).
  morvane::Result<std::shared_ptr<IndexHandle>, AppError> open(const std::string& name);
  // Creates the directory base_dir/name (mode 0700) and an empty index in
  // it with the schema of `definition`, opens it. Failures: DatabaseExists
  // when anything is at that path; Io for a name that is not a single path
  // component or a directory that cannot be made; the schema's error or
  // IndexError from the engine, after which the directory made here is
  // removed again so the name stays free.
  morvane::Result<std::shared_ptr<IndexHandle>, AppError> create(const std::string& name,
                                                                const SchemaDefinition& definition);
  // Removes the database from the table without committing; true if it was
  // open. Failure: DatabaseNotFound when nothing is on disk.
  morvane::Result<bool, AppError> close(const std::string& name);
  // Removes the database from the table and its directory from disk.
  // Failures: DatabaseNotFound; Io when the removal fails.
  morvane::Result<void, AppError> remove(const std::string& name);
  // Every database directory under base_dir that opens, in directory order,
  // opening each. Entries that are no directory, are not UTF-8 or fail to
  // open or size are skipped. Failure: Io reading base_dir.
  morvane::Result<std::vector<IndexInfo>, AppError> list();
  // Commits every open database, empties the table and returns the names it
  // held (including those whose commit failed, which are logged).
  std::vector<std::string> close_all();

  // Whether `name` is in the table (for tests and logs).
  bool is_open(const std::string& name) const;

 private:
  // Whether anything (file, directory, link) is at base_dir/name.
  bool exists_on_disk(const std::string& name) const;
  // Whether base_dir/name, links resolved, is an entry below base_dir.
  bool resolves_inside_base(const std::string& name) const;
  morvane::Result<std::shared_ptr<IndexHandle>, AppError> build_handle(const std::string& name,
                                                                      morvane::Index index);

  std::filesystem::path base_dir_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<IndexHandle>> indexes_;  // Guarded by mu_.
  // Names whose directories remove() is deleting, once per call in progress;
  // open() does not put them back in the table. Guarded by mu_.
  std::unordered_multiset<std::string> removing_;
  asio::thread_pool blocking_pool_;
  RequestGate request_gate_;
};

}  // namespace vesk
