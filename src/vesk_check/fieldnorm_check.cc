/*
 * Checks field norm files. check_fieldnorms matches the composite file's sections against the
 * schema's fields and their lengths against max_doc. check_norms_against_postings compares one
 * field's stored norm ids with ids encoded from the token counts taken from its postings.
 */
#include <fmt/format.h>

#include "morvane/fieldnorm/fieldnorm_table.h"
#include "vesk_check/component_checks.h"
#include "vesk_check/describe.h"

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
    // Sections are addressed by field and index; only index 0 of a field the schema has is
    // expected.
    if (addr.field >= schema.num_fields() || addr.idx != 0) {
      add_problem(problems, location,
                  fmt::format("section of unknown field {} index {}", addr.field, addr.idx));
    }
  }
}

void check_norms_against_postings(const morvane::CompositeFile& norms, morvane::Field field,
                                  bool with_freqs, std::span<const uint32_t> token_counts,
                                  const Location& location, ProblemList& problems) {
  const std::optional<morvane::FileSlice> section = norms.open_read(field.field_id());
  if (!section || section->len() != token_counts.size()) return;  // reported by check_fieldnorms
  auto bytes = section->read_bytes();
  if (!bytes) {
    add_problem(problems, location, "cannot read: " + describe(std::move(bytes).error()));
    return;
  }
  const std::span<const uint8_t> ids = bytes->as_slice();
  for (size_t doc = 0; doc < ids.size(); ++doc) {
    const uint8_t expected = morvane::fieldnorm::encode_fieldnorm(token_counts[doc]);
    // With frequencies, the stored id must equal the encoded one. Without them, each term counted
    // once gives a lower bound, so only a stored id below it fails. Only the first failing
    // document is reported.
    if (with_freqs ? ids[doc] != expected : ids[doc] < expected) {
      add_problem(problems, location,
                  fmt::format("doc {} has norm id {} but its postings count {} tokens (id {})", doc,
                              ids[doc], token_counts[doc], expected));
      return;
    }
  }
}

}  // namespace vesk_check
