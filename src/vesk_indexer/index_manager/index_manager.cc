#include "vesk_indexer/index_manager/index_manager.h"

namespace vesk {

IndexManager::IndexManager(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}

std::vector<std::string> IndexManager::close_all() { return {}; }

}  // namespace vesk
