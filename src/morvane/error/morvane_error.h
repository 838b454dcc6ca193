// MorvaneError: the error every engine operation that can fail returns.
//
// A class over a std::variant of tag structs, one per kind of failure
// (`MorvaneError::FieldNotFound{"title"}`); to_string() gives the display
// text that the service forwards to clients. Converting constructors follow
// the engine's conversions so that MORVANE_TRY propagates lower-level errors:
// an OpenReadError becomes IncompatibleIndex when it is the incompatibility
// case and OpenReadError otherwise; an IoError becomes IoError; the other
// directory errors, DataCorruption, Incompatibility and DeserializeError
// become their variants. Plain value type, cheap to copy (I/O errors inside
// are shared), safe to pass between threads.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "morvane/common/io_error.h"
#include "morvane/error/data_corruption.h"
#include "morvane/error/deserialize_error.h"
#include "morvane/error/directory_error.h"
#include "morvane/error/incompatibility.h"
#include "morvane/error/shared_io_error.h"
#include "morvane/error/variant_util.h"

namespace morvane {

namespace morvane_error_detail {
// The variants, declared apart so that the class can name them in its
// base clause. Reach them as MorvaneError::<Name>.
struct Variants {
  struct OpenDirectoryError {
    morvane::OpenDirectoryError error;
  };
  struct OpenReadError {
    morvane::OpenReadError error;
  };
  struct OpenWriteError {
    morvane::OpenWriteError error;
  };
  struct IndexAlreadyExists {};
  struct LockFailure {
    morvane::LockError error;
    std::optional<std::string> text;
  };
  struct IoError {
    SharedIoError error;
  };
  struct DataCorruption {
    morvane::DataCorruption error;
  };
  struct Poisoned {};
  struct FieldNotFound {
    std::string name;
  };
  struct InvalidArgument {
    std::string text;
  };
  struct ErrorInThread {
    std::string text;
  };
  struct IndexBuilderMissingArgument {
    std::string name;
  };
  struct SchemaError {
    std::string text;
  };
  struct SystemError {
    std::string text;
  };
  struct IncompatibleIndex {
    Incompatibility incompatibility;
  };
  struct InternalError {
    std::string text;
  };
  struct DeserializeError {
    morvane::DeserializeError error;
  };

  using Variant =
      std::variant<OpenDirectoryError, OpenReadError, OpenWriteError, IndexAlreadyExists,
                   LockFailure, IoError, DataCorruption, Poisoned, FieldNotFound, InvalidArgument,
                   ErrorInThread, IndexBuilderMissingArgument, SchemaError, SystemError,
                   IncompatibleIndex, InternalError, DeserializeError>;
};
}  // namespace morvane_error_detail

class MorvaneError : public morvane_error_detail::Variants {
 public:
  // From a tag: `MorvaneError(MorvaneError::InvalidArgument{"bad"})`.
  template <class V, std::enable_if_t<detail::is_alternative_v<V, Variant>, int> = 0>
  MorvaneError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT

  // The conversions of lower-level errors (implicit, for MORVANE_TRY).
  MorvaneError(morvane::OpenDirectoryError e);  // NOLINT
  MorvaneError(morvane::OpenReadError e);       // NOLINT
  MorvaneError(morvane::OpenWriteError e);      // NOLINT
  MorvaneError(morvane::IoError e);             // NOLINT
  MorvaneError(SharedIoError e);                // NOLINT
  MorvaneError(morvane::DataCorruption e);      // NOLINT
  MorvaneError(Incompatibility e);              // NOLINT
  MorvaneError(morvane::DeserializeError e);    // NOLINT

  // LockFailure with the lock error and an optional explanation.
  static MorvaneError lock_failure(morvane::LockError error,
                                   std::optional<std::string> text = std::nullopt);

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

  // The display text, e.g. "The field does not exist: 'title'".
  std::string to_string() const;

 private:
  Variant v_;
};

}  // namespace morvane
