/*
 * Tests CompactDoc by storing values and reading them back, both as deep copies and as views into
 * the buffer. Sample values come from shared test helpers, and each test builds its own document.
 * The death test checks the 16-bit field id limit.
 */
#include "morvane/schema/document/compact_doc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/schema/document/test_values.h"

namespace morvane {
namespace {

using testing::sample_leaves;
using testing::sample_tree;

// Leaf fields cycle through ids 0, 1, 2 (field++ % 3), so ids repeat. The round trip must keep the
// pairs in insertion order rather than grouping them by field.
TEST(CompactDocTest, KeepsEveryValueKindAndInsertionOrder) {
  std::vector<std::pair<Field, OwnedValue>> expected;
  uint32_t field = 0;
  for (OwnedValue& leaf : sample_leaves())
    expected.emplace_back(Field(field++ % 3), std::move(leaf));
  expected.emplace_back(Field(7), sample_tree());
  // 65535 is the largest id that fits the 16-bit field slot of the root list, so this pair checks
  // the upper edge of the accepted range.
  expected.emplace_back(Field(65535), OwnedValue::from_str("largest field id"));

  CompactDoc doc;
  for (const auto& [f, value] : expected) doc.add_field_value(f, value);
  ASSERT_EQ(doc.len(), expected.size());
  const auto actual = doc.to_owned_field_values();
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second.debug_string());
    EXPECT_EQ(actual[i].first, expected[i].first);
    EXPECT_EQ(actual[i].second, expected[i].second) << actual[i].second.debug_string();
  }
}

TEST(CompactDocTest, TypedAddersMatchOwnedValues) {
  const uint8_t raw[2] = {9, 8};
  const PreTokenizedString pre_tok = testing::sample_pre_tokenized();
  CompactDoc doc;
  doc.add_text(Field(0), "text");
  doc.add_u64(Field(1), 5);
  doc.add_i64(Field(2), -5);
  doc.add_f64(Field(3), 2.5);
  doc.add_bool(Field(4), true);
  doc.add_date(Field(5), DateTime::from_timestamp_secs(3));
  doc.add_facet(Field(6), Facet::from_text("/x/y").value());
  doc.add_bytes(Field(7), std::span<const uint8_t>(raw, 2));
  doc.add_ip_addr(Field(8), Ipv6Addr::from_ipv4(1, 1, 1, 1));
  // Each typed adder uses the field id equal to its position, which lets the check below compare
  // actual[i].first with Field(i).
  doc.add_pre_tokenized_text(Field(9), pre_tok);
  const std::vector<OwnedValue> expected = {
      OwnedValue::from_str("text"),
      OwnedValue::from_u64(5),
      OwnedValue::from_i64(-5),
      OwnedValue::from_f64(2.5),
      OwnedValue::from_bool(true),
      OwnedValue::from_date(DateTime::from_timestamp_secs(3)),
      OwnedValue::from_facet(Facet::from_text("/x/y").value()),
      OwnedValue::from_bytes({9, 8}),
      OwnedValue::from_ip_addr(Ipv6Addr::from_ipv4(1, 1, 1, 1)),
      OwnedValue::from_pre_tok_str(pre_tok),
  };
  const auto actual = doc.to_owned_field_values();
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].first, Field(static_cast<uint32_t>(i)));
    EXPECT_EQ(actual[i].second, expected[i]) << actual[i].second.debug_string();
  }
}

TEST(CompactDocTest, ViewsWalkContainersInOrder) {
  CompactDoc doc;
  doc.add_field_value(Field(1), sample_tree());
  // get_first gives a view into the document's buffer; root and every value taken from it stay
  // valid only while doc is not changed.
  const ReferenceValue root = doc.get_first(Field(1))->as_value();
  ASSERT_TRUE(root.is_object());
  std::vector<std::string> keys;
  std::optional<ReferenceValue> list;
  for (const auto& [key, value] : root.iter_object()) {
    keys.emplace_back(key);
    if (key == "list") list = value;
  }
  // Members come back in the order stored in sample_tree, an empty key included.
  EXPECT_EQ(keys, (std::vector<std::string>{"list", ""}));
  ASSERT_TRUE(list && list->is_array());

  auto elements = list->iter_array();
  const ReferenceValue first = *elements.next();
  std::vector<std::string> inner_keys;
  for (const auto& member : first.iter_object()) inner_keys.emplace_back(member.first);
  EXPECT_EQ(inner_keys, (std::vector<std::string>{"z", "a", "z"}))
      << "repeated keys stay, in order";
  EXPECT_TRUE(elements.next()->is_array());
  EXPECT_TRUE(elements.next()->is_object());
  EXPECT_TRUE(elements.next()->is_null());
  // Each next() moves one child forward, so these checks depend on the exact order of the five
  // elements of the list.
  EXPECT_EQ(elements.next()->as_str(), "");

  // A leaf has no children; a container is no leaf.
  EXPECT_FALSE(first.iter_array().next());
  EXPECT_EQ(first.as_leaf(), nullptr);
  EXPECT_EQ(first.value_type(), ValueType::Object);
}

TEST(CompactDocTest, GetAllReturnsRepeatedFieldValuesInOrder) {
  CompactDoc doc;
  doc.add_text(Field(2), "first");
  doc.add_u64(Field(1), 10);
  doc.add_text(Field(2), "second");
  // A default OwnedValue reads back as Null, and it still counts as a value of field 2, so get_all
  // returns three values.
  doc.add_field_value(Field(2), OwnedValue());
  const auto values = doc.get_all(Field(2));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].as_value().as_str(), "first");
  EXPECT_EQ(values[1].as_value().as_str(), "second");
  EXPECT_TRUE(values[2].as_value().is_null());
  EXPECT_EQ(doc.get_first(Field(1))->as_value().as_u64(), 10u);
  // A field with no value gives nullopt, not a Null value.
  EXPECT_FALSE(doc.get_first(Field(3)));

  std::vector<uint32_t> fields;
  for (const auto& [field, value] : doc.field_values()) fields.push_back(field.field_id());
  // field_values walks the root list in insertion order, so field 2 appears three times around the
  // single field 1 pair.
  EXPECT_EQ(fields, (std::vector<uint32_t>{2, 1, 2, 2}));
}

TEST(CompactDocDeathTest, FieldIdsAbove16BitsStop) {
  // 65536 is one above the 16-bit maximum; adding it stops the process with the message that
  // EXPECT_DEATH matches.
  EXPECT_DEATH(
      {
        CompactDoc doc;
        doc.add_u64(Field(65536), 1);
      },
      "support only up to u16::MAX field ids");
}

}  // namespace
}  // namespace morvane
