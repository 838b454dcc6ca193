// `vesk import`: bulk loading of JSON Lines (or one JSON array) into an
// existing database over one connection. Each line is checked on this side
// (DocumentCheck: a JSON object whose members are schema fields) and then
// spliced unparsed
// into doc.add_batch requests; up to IMPORT_WINDOW requests are in flight at
// once, so the server parses batch k+1 while batch k is being answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk_cli/rpc_connection.h"

namespace vesk::cli {

inline constexpr std::size_t IMPORT_WINDOW = 2;

struct ImportOptions {
  std::string database;
  std::string path;  // "-" is standard input; ".gz" and ".zst" are decompressed
  std::size_t batch = 1000;
  uint64_t commit_every = 0;  // 0: one commit at the end
  bool skip_bad = false;
  bool progress = false;  // a live progress line on stderr
};

// Runs the import; messages go to stderr. Returns the process exit status:
// 0 done, 1 refused data or database, 2 unreadable input, 3 connection lost.
//
// Without skip_bad, the first bad line stops the import: the uncommitted
// documents of the database are discarded (db.close drops what was added
// since the last commit), so nothing after the last commit of this import
// remains. With skip_bad, bad lines are reported, counted and left out.
int run_import(RpcConnection& connection, const ImportOptions& options);

}  // namespace vesk::cli
