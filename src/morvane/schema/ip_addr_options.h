// IpAddrOptions: the options of IP address fields (values are IPv6 addresses;
// IPv4 addresses are held in their IPv4-mapped form).
//
// Plain value type; setters return *this. Serialized form in schema_json.h.
#pragma once

namespace morvane {

class IpAddrOptions {
 public:
  IpAddrOptions() = default;

  IpAddrOptions& set_fast(bool fast = true) {
    fast_ = fast;
    return *this;
  }
  IpAddrOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  IpAddrOptions& set_indexed(bool indexed = true) {
    indexed_ = indexed;
    return *this;
  }
  IpAddrOptions& set_fieldnorms(bool fieldnorms = true) {
    fieldnorms_ = fieldnorms;
    return *this;
  }

  bool is_fast() const { return fast_; }
  bool is_stored() const { return stored_; }
  bool is_indexed() const { return indexed_; }
  bool fieldnorms() const { return fieldnorms_; }

  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;

 private:
  bool fast_ = false;
  bool stored_ = false;
  bool indexed_ = false;
  bool fieldnorms_ = false;
};

}  // namespace morvane
