// Errors of building, reading and querying a schema.
//
// SchemaError carries the failure text of a refused field (duplicate or
// invalid name) or of a malformed serialized schema (the JSON reader's
// message). FieldNotFoundError is the failed lookup of a field by name; the
// engine error type wraps it as its FieldNotFound variant. Plain values.
#pragma once

#include <string>
#include <utility>

#include "morvane/error/morvane_error.h"

namespace morvane {

class SchemaError {
 public:
  explicit SchemaError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const std::string& to_string() const { return message_; }

  // Engine-wide form: MorvaneError::SchemaError ("Schema error: '...'").
  operator MorvaneError() const { return MorvaneError::SchemaError{message_}; }  // NOLINT

  friend bool operator==(const SchemaError&, const SchemaError&) = default;

 private:
  std::string message_;
};

class FieldNotFoundError {
 public:
  explicit FieldNotFoundError(std::string field_name) : field_name_(std::move(field_name)) {}

  const std::string& field_name() const { return field_name_; }
  // "The field does not exist: 'NAME'".
  std::string to_string() const { return "The field does not exist: '" + field_name_ + "'"; }

  // Engine-wide form: MorvaneError::FieldNotFound.
  operator MorvaneError() const { return MorvaneError::FieldNotFound{field_name_}; }  // NOLINT

  friend bool operator==(const FieldNotFoundError&, const FieldNotFoundError&) = default;

 private:
  std::string field_name_;
};

}  // namespace morvane
