// DataCorruption: bytes on disk that the engine cannot make sense of.
//
// An optional file path and a comment saying what was wrong. Carried by
// MorvaneError::DataCorruption. Plain value type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace morvane {

struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  DataCorruption(std::filesystem::path path, std::string comment_text)
      : filepath(std::move(path)), comment(std::move(comment_text)) {}

  // A corruption not tied to one file.
  static DataCorruption comment_only(std::string comment_text) {
    DataCorruption corruption({}, std::move(comment_text));
    corruption.filepath.reset();
    return corruption;
  }

  // "Data corruption (in file `meta.json`): <comment>", or without the
  // parenthesis when there is no path.
  std::string debug_string() const;
};

}  // namespace morvane
