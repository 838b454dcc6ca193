// IndexManager: the process-wide table of open databases under one base
// directory. Shared by every connection through a shared_ptr; thread-safe.
//
// Databases are not served yet: the table stays empty, so close_all() has
// nothing to commit. Opening, creating and listing databases land here with
// the engine's index writer and reader.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class IndexManager {
 public:
  explicit IndexManager(std::filesystem::path base_dir);

  const std::filesystem::path& base_dir() const { return base_dir_; }

  // Commits every open database, empties the table and returns the names it
  // held (including those whose commit failed, which are logged).
  std::vector<std::string> close_all();

 private:
  std::filesystem::path base_dir_;
};

}  // namespace vesk
