/*
 * Checks one segment's component files, split by SegmentPart. The store, fast-fields and deletes
 * parts each open one file and pass it to its checker. The inverted-index part opens the term,
 * postings, positions and field-norm composites, checks every indexed field's sections, and
 * cross-checks postings token counts against the norms. check_segment runs each part in order and
 * merges their file counts and problems. Each call fills its own SegmentCheckResult, so parts
 * share no mutable state.
 */
#include "vesk_check/segment_check.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "vesk_check/component_checks.h"
#include "vesk_check/file_check.h"
#include "vesk_check/postings_check.h"

namespace vesk_check {

using morvane::CompositeFile;
using morvane::FileSlice;
using morvane::SegmentComponent;

namespace {

// Sections of the inverted-index files whose field the schema does not
// index.
void check_section_fields(const CompositeFile& composite, const morvane::Schema& schema,
                          const Location& location, ProblemList& problems) {
  // A section with an address index other than 0, or a field number beyond the schema, is reported
  // without a field name. A known field that is not indexed is reported with its name.
  for (const auto& [addr, range] : composite.sections()) {
    if (addr.field >= schema.num_fields() || addr.idx != 0) {
      add_problem(problems, location,
                  fmt::format("section of unknown field {} index {}", addr.field, addr.idx));
      continue;
    }
    const morvane::FieldEntry& entry = schema.get_field_entry(morvane::Field(addr.field));
    if (!entry.index_record_option()) {
      add_problem(problems, location.with_field(entry.name()), "section of a field not indexed");
    }
  }
}

}  // namespace

SegmentCheckResult check_segment_part(const morvane::Directory& directory,
                                      const morvane::SegmentMeta& meta,
                                      const morvane::Schema& schema, SegmentPart part) {
  SegmentCheckResult result;
  ProblemList& problems = result.problems;
  const Location segment_location{meta.id().uuid_string(), "", ""};

  // The file counts toward result.files before it is checked, so a missing or damaged file is
  // still counted. An empty payload means the file cannot be used further.
  auto open = [&](SegmentComponent component) -> std::pair<Location, std::optional<FileSlice>> {
    Location location = segment_location.with_file(meta.relative_path(component));
    ++result.files;
    std::optional<FileSlice> payload = check_footed_file(directory, location, problems);
    return {std::move(location), std::move(payload)};
  };
  // The composite is parsed only when the payload was read, and section fields are checked only
  // when parsing succeeded.
  auto open_composite =
      [&](SegmentComponent component) -> std::pair<Location, std::optional<CompositeFile>> {
    auto [location, payload] = open(component);
    if (!payload) return {std::move(location), std::nullopt};
    std::optional<CompositeFile> composite = check_composite(*payload, location, problems);
    if (composite) check_section_fields(*composite, schema, location, problems);
    return {std::move(location), std::move(composite)};
  };

  const uint32_t max_doc = meta.max_doc();

  // Only InvertedIndex falls through to the code after the switch. Every other part returns from
  // its case.
  switch (part) {
    case SegmentPart::InvertedIndex:
      break;
    case SegmentPart::Store:
      if (auto [location, store] = open(SegmentComponent::Store); store) {
        check_store(*store, max_doc, location, problems);
      }
      return result;
    case SegmentPart::FastFields:
      if (auto [location, fast] = open(SegmentComponent::FastFields); fast) {
        check_fast_fields(*fast, max_doc, location, problems);
      }
      return result;
    case SegmentPart::Deletes:
      // The delete file is opened, and counted, only when meta records deletes.
      if (meta.deletes()) {
        if (auto [location, deletes] = open(SegmentComponent::Delete); deletes) {
          check_deletes(*deletes, meta, location, problems);
        }
      }
      return result;
  }

  auto [terms_location, terms] = open_composite(SegmentComponent::Terms);
  auto [postings_location, postings] = open_composite(SegmentComponent::Postings);
  auto [positions_location, positions] = open_composite(SegmentComponent::Positions);
  auto [norms_location, norms] = open_composite(SegmentComponent::FieldNorms);
  // The norms file is checked on its own first, whether or not the inverted-index files opened.
  if (norms) check_fieldnorms(*norms, schema, max_doc, norms_location, problems);
  std::vector<uint32_t> token_counts;
  // If any of the three inverted-index composites failed, no field is checked. Their problems were
  // already recorded when they were opened.
  if (terms && postings && positions) {
    for (const auto& [field, entry] : schema.fields()) {
      const std::optional<morvane::IndexRecordOption> record_option = entry->index_record_option();
      if (!record_option) continue;
      const FieldSections sections{terms->open_read(field.field_id()),
                                   postings->open_read(field.field_id()),
                                   positions->open_read(field.field_id())};
      const FieldLocations locations{terms_location.with_field(entry->name()),
                                     postings_location.with_field(entry->name()),
                                     positions_location.with_field(entry->name())};
      const bool json_field = entry->field_type().value_type() == morvane::Type::Json;
      // Norms are compared with postings only when the field's postings
      // were read without a problem.
      const bool cross_check = norms && entry->has_fieldnorms() && !json_field;
      // Re-zeroed for each field: max_doc 5 gives five zeros. Length 0 when there is no
      // cross-check tells check_inverted_field not to count.
      token_counts.assign(cross_check ? max_doc : 0, 0);
      const size_t problems_before = problems.size();
      check_inverted_field(sections, locations, *record_option, json_field, max_doc, token_counts,
                           problems);
      // Counts from a field that added problems may be partial, so they are not compared.
      // sections.postings is required because a field with neither terms nor postings returns
      // without a problem and leaves all counts at zero.
      if (cross_check && problems.size() == problems_before && sections.postings) {
        check_norms_against_postings(*norms, field, morvane::has_freq(*record_option), token_counts,
                                     norms_location.with_field(entry->name()), problems);
      }
    }
  }

  return result;
}

SegmentCheckResult check_segment(const morvane::Directory& directory,
                                 const morvane::SegmentMeta& meta, const morvane::Schema& schema) {
  SegmentCheckResult result;
  for (SegmentPart part : ALL_SEGMENT_PARTS) {
    SegmentCheckResult part_result = check_segment_part(directory, meta, schema, part);
    result.files += part_result.files;
    // Problems keep ALL_SEGMENT_PARTS order, with each part's own order inside it.
    for (Problem& problem : part_result.problems) result.problems.push_back(std::move(problem));
  }
  return result;
}

}  // namespace vesk_check
