/*
 * Prints server results either as compact JSON, one value per line, or as plain-text tables sized
 * to the terminal. Widths are counted in UTF-8 code points by skipping continuation bytes.
 * print_hits turns hits into a header and string rows for print_table, which sizes and shrinks
 * columns and truncates cells through fit_cell; print_object lists an object's members as aligned
 * key-value lines.
 */
#include "vesk_cli/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk::cli {

using Json = nlohmann::json;

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts code points, not bytes or screen columns: a two-byte "é" counts 1.
std::size_t char_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::string pad(const std::string& text, std::size_t width) {
  const std::size_t n = char_count(text);
  // Only pads; text at or over the width comes back unchanged.
  return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace

OutputFormat detect_output_format() { return ::isatty(STDOUT_FILENO) ? OutputFormat::Table : OutputFormat::Json; }

// Order: the window width of a terminal on stdout, then a positive $COLUMNS, then 100.
std::size_t terminal_width() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return 100;
}

std::string fit_cell(const std::string& text, std::size_t width) {
  std::string flat = text;
  // Line breaks and tabs would split rows or break alignment, so they become spaces before
  // measuring.
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (char_count(flat) <= width) return flat;
  if (width == 0) return "";
  // Keep width - 1 characters, then the ellipsis.
  std::size_t kept = 0;
  std::size_t end = 0;
  // Stops at the lead byte of the width-th code point, so no character is cut in half: "abcdef" at
  // width 4 keeps "abc" and adds the ellipsis.
  while (end < flat.size()) {
    if (!is_continuation(static_cast<unsigned char>(flat[end]))) {
      if (kept == width - 1) break;
      ++kept;
    }
    ++end;
  }
  return flat.substr(0, end) + "\xE2\x80\xA6";
}

std::string cell_text(const Json& value) {
  // Strings print without quotes; other values as compact JSON, with invalid UTF-8 replaced
  // instead of throwing.
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 std::size_t width) {
  const std::size_t columns = header.size();
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = char_count(header[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
      // Measured flattened but untruncated, so each column starts at its longest cell or header.
      widths[c] = std::max(widths[c], char_count(fit_cell(row[c], SIZE_MAX)));
    }
  }
  // Shrink the widest column, one character at a time, until the row fits
  // (two spaces between columns, no column narrower than 3).
  const std::size_t gaps = columns > 0 ? 2 * (columns - 1) : 0;
  auto total = [&] {
    std::size_t sum = gaps;
    for (std::size_t w : widths) sum += w;
    return sum;
  };
  // Example: widths {4, 5, 30} plus 4 gap characters total 43; at width 30 the last column shrinks
  // to 17. The loop stops once the widest column is 3, so a narrow terminal can still overflow.
  while (total() > width) {
    auto widest = std::max_element(widths.begin(), widths.end());
    if (*widest <= 3) break;
    --*widest;
  }
  auto print_row = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string cell = fit_cell(c < row.size() ? row[c] : "", widths[c]);
      // The last column gets no padding or gap, and trailing spaces are trimmed.
      line += c + 1 < columns ? pad(cell, widths[c]) + "  " : cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  };
  print_row(header);
  for (const auto& row : rows) print_row(row);
}

void print_hits(const Json& result, std::size_t offset, OutputFormat format,
                const std::vector<std::string>& field_order) {
  const Json empty = Json::array();
  const Json& hits = result.contains("hits") && result["hits"].is_array() ? result["hits"] : empty;
  if (format == OutputFormat::Json) {
    for (const Json& hit : hits) std::puts(hit.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    return;
  }
  // Columns: rank, score, then every stored field in the order first seen.
  std::vector<std::string> header = {"RANK", "SCORE"};
  std::vector<std::string> fields;
  for (const std::string& name : field_order) {
    // Fields of field_order come first, only if some hit has them; other fields of the hits
    // follow.
    const bool present = std::any_of(hits.begin(), hits.end(), [&](const Json& hit) {
      return hit.contains("doc") && hit["doc"].is_object() && hit["doc"].contains(name);
    });
    if (present) fields.push_back(name);
  }
  for (const Json& hit : hits) {
    if (!hit.contains("doc") || !hit["doc"].is_object()) continue;
    for (const auto& [key, value] : hit["doc"].items()) {
      if (std::find(fields.begin(), fields.end(), key) == fields.end()) fields.push_back(key);
    }
  }
  header.insert(header.end(), fields.begin(), fields.end());
  std::vector<std::vector<std::string>> rows;
  // Ranks continue from the offset: with an offset of 10, rows are numbered 11, 12, 13.
  std::size_t rank = offset;
  for (const Json& hit : hits) {
    std::vector<std::string> row = {std::to_string(++rank), hit.contains("score") ? cell_text(hit["score"]) : ""};
    const Json doc = hit.contains("doc") && hit["doc"].is_object() ? hit["doc"] : Json::object();
    for (const std::string& field : fields) {
      if (!doc.contains(field)) {
        row.emplace_back();
        continue;
      }
      // A field with one value shows the value; several show as a JSON array.
      const Json& value = doc[field];
      row.push_back(value.is_array() && value.size() == 1 ? cell_text(value[0]) : cell_text(value));
    }
    rows.push_back(std::move(row));
  }
  // With no hits only the summary line is printed.
  if (!rows.empty()) print_table(header, rows, terminal_width());
  const auto total = result.value("total_hits", Json(0));
  const auto took = result.value("took_ms", Json(0));
  std::printf("%zu of %s hits (%s ms)\n", hits.size(), cell_text(total).c_str(), cell_text(took).c_str());
}

void print_object(const Json& result, OutputFormat format) {
  if (format == OutputFormat::Json || !result.is_object()) {
    std::puts(result.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    return;
  }
  std::size_t key_width = 0;
  for (const auto& [key, value] : result.items()) key_width = std::max(key_width, key.size());
  for (const auto& [key, value] : result.items()) {
    std::printf("%s  %s\n", pad(key + ":", key_width + 1).c_str(), cell_text(value).c_str());
  }
}

}  // namespace vesk::cli
