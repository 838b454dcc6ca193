#include <fmt/format.h>

#include "vesk_check/component_checks.h"

namespace vesk_check {

void check_fieldnorms(const morvane::CompositeFile& norms, const morvane::Schema& schema,
                      uint32_t max_doc, const Location& location, ProblemList& problems) {
  for (const auto& [field, entry] : schema.fields()) {
    const Location field_location = location.with_field(entry->name());
    const std::optional<morvane::FileSlice> section = norms.open_read(field.field_id());
    if (!entry->has_fieldnorms()) {
      if (section) add_problem(problems, field_location, "norms of a field that records none");
      continue;
    }
    if (!section) {
      add_problem(problems, field_location, "no norms for a field that records them");
    } else if (section->len() != max_doc) {
      add_problem(problems, field_location,
                  fmt::format("{} norms for {} documents", section->len(), max_doc));
    }
  }
  for (const auto& [addr, range] : norms.sections()) {
    if (addr.field >= schema.num_fields() || addr.idx != 0) {
      add_problem(problems, location,
                  fmt::format("section of unknown field {} index {}", addr.field, addr.idx));
    }
  }
}

}  // namespace vesk_check
