// The error types of Directory operations: OpenDirectoryError,
// OpenReadError, OpenWriteError, DeleteError and LockError.
//
// Each is a small class over a std::variant of tag structs named after its
// variants (`OpenReadError::FileDoesNotExist{path}`); a tag converts
// implicitly into its error type, so `return Err(OpenReadError::FileDoesNotExist{p});`
// works. I/O errors inside are shared so that values copy cheaply. The debug
// rendering, the variant name followed by the carried values, is what
// MorvaneError messages embed. Plain value types, safe to copy across threads.
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "morvane/error/incompatibility.h"
#include "morvane/error/shared_io_error.h"
#include "morvane/error/variant_util.h"

namespace morvane {

// Shared accessors of the directory error classes.
template <class VariantT>
class VariantError {
 public:
  using Variant = VariantT;

  const Variant& variant() const { return v_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(v_);
  }
  // The tag when the error is that variant, else nullptr.
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v_);
  }

 protected:
  template <class V>
  explicit VariantError(V&& v) : v_(std::forward<V>(v)) {}

 private:
  Variant v_;
};

namespace directory_error_detail {
struct OpenDirectoryVariants {
  struct DoesNotExist {
    std::filesystem::path path;
  };
  struct NotADirectory {
    std::filesystem::path path;
  };
  struct FailedToCreateTempDir {
    SharedIoError io_error;
  };
  struct IoError {
    SharedIoError io_error;
    std::filesystem::path directory_path;
  };
  using Alternatives = std::variant<DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError>;
};
struct OpenReadVariants {
  struct FileDoesNotExist {
    std::filesystem::path path;
  };
  struct IoError {
    SharedIoError io_error;
    std::filesystem::path filepath;
  };
  struct IncompatibleIndex {
    Incompatibility incompatibility;
  };
  using Alternatives = std::variant<FileDoesNotExist, IoError, IncompatibleIndex>;
};
struct OpenWriteVariants {
  struct FileAlreadyExists {
    std::filesystem::path path;
  };
  struct IoError {
    SharedIoError io_error;
    std::filesystem::path filepath;
  };
  using Alternatives = std::variant<FileAlreadyExists, IoError>;
};
struct DeleteVariants {
  struct FileDoesNotExist {
    std::filesystem::path path;
  };
  struct IoError {
    SharedIoError io_error;
    std::filesystem::path filepath;
  };
  using Alternatives = std::variant<FileDoesNotExist, IoError>;
};
struct LockVariants {
  struct LockBusy {};
  struct IoError {
    SharedIoError io_error;
  };
  using Alternatives = std::variant<LockBusy, IoError>;
};
}  // namespace directory_error_detail

// Opening a directory failed.
class OpenDirectoryError
    : public directory_error_detail::OpenDirectoryVariants,
      public VariantError<directory_error_detail::OpenDirectoryVariants::Alternatives> {
 public:
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  OpenDirectoryError(V&& v) : VariantError(std::forward<V>(v)) {}  // NOLINT

  // `DoesNotExist("/x")`, `IoError { io_error: Os { .. }, directory_path: "/x" }`.
  std::string debug_string() const;
};

// Opening a file for reading failed.
class OpenReadError : public directory_error_detail::OpenReadVariants,
                      public VariantError<directory_error_detail::OpenReadVariants::Alternatives> {
 public:
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  OpenReadError(V&& v) : VariantError(std::forward<V>(v)) {}  // NOLINT

  // An I/O failure while opening `path`.
  static OpenReadError wrap_io_error(morvane::IoError error, std::filesystem::path path) {
    return OpenReadVariants::IoError{SharedIoError(std::move(error)), std::move(path)};
  }

  // `FileDoesNotExist("meta.json")`, `IoError { io_error: .., filepath: "x" }`,
  // `IncompatibleIndex(IndexMismatch { .. })`.
  std::string debug_string() const;
};

// Opening a file for writing failed.
class OpenWriteError
    : public directory_error_detail::OpenWriteVariants,
      public VariantError<directory_error_detail::OpenWriteVariants::Alternatives> {
 public:
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  OpenWriteError(V&& v) : VariantError(std::forward<V>(v)) {}  // NOLINT

  static OpenWriteError wrap_io_error(morvane::IoError error, std::filesystem::path path) {
    return OpenWriteVariants::IoError{SharedIoError(std::move(error)), std::move(path)};
  }

  // `FileAlreadyExists("x")`, `IoError { io_error: .., filepath: "x" }`.
  std::string debug_string() const;
};

// Deleting a file failed.
class DeleteError : public directory_error_detail::DeleteVariants,
                    public VariantError<directory_error_detail::DeleteVariants::Alternatives> {
 public:
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  DeleteError(V&& v) : VariantError(std::forward<V>(v)) {}  // NOLINT

  // `FileDoesNotExist("x")`, `IoError { io_error: .., filepath: "x" }`.
  std::string debug_string() const;
};

// Acquiring a lock file failed.
class LockError : public directory_error_detail::LockVariants,
                  public VariantError<directory_error_detail::LockVariants::Alternatives> {
 public:
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  LockError(V&& v) : VariantError(std::forward<V>(v)) {}  // NOLINT

  // `LockBusy`, `IoError(Os { .. })`.
  std::string debug_string() const;
};

}  // namespace morvane
