// How the client prints results: aligned tables for a person at a terminal,
// JSON (one value per line) for programs. Writes to standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::cli {

enum class OutputFormat { Table, Json };

// Table when standard output is a terminal, JSON otherwise.
OutputFormat detect_output_format();

// Columns of the terminal on standard output; $COLUMNS or 100 when it is not
// a terminal.
std::size_t terminal_width();

// Cuts `text` to at most `width` characters (code points), ending a cut text
// with "…"; line breaks and tabs become spaces.
std::string fit_cell(const std::string& text, std::size_t width);

// Prints rows under a header, columns aligned and the widest cut so the table
// fits in `width` characters.
void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 std::size_t width);

// A search.query result: a table of rank, score and the stored fields (in the
// order of `field_order`, then any other in the order first seen), then a line
// with the number of hits; or one JSON hit object per line.
void print_hits(const nlohmann::json& result, std::size_t offset, OutputFormat format,
                const std::vector<std::string>& field_order = {});

// A flat result object: "key: value" lines, or the object on one line.
void print_object(const nlohmann::json& result, OutputFormat format);

// A cell's text: strings as they are, other values as compact JSON.
std::string cell_text(const nlohmann::json& value);

}  // namespace vesk::cli
