// How TOML's lexer divides a config.toml text into statements: blank lines, comments, table
// headers and key/value assignments. A value that spans lines (a multi-line string or array)
// stays with its assignment, so none of its lines is ever read on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varevo {

enum class tomlStatementKind { blank, comment, tableHeader, arrayTableHeader, assignment, unreadable };

struct tomlStatement {
  tomlStatementKind kind = tomlStatementKind::unreadable;
  std::string_view text;         // its whole lines, without the final LF
  std::vector<std::string> key;  // a header's or an assignment's key, each part unquoted and unescaped
  std::string_view value;        // an assignment's value up to the end of the statement, comment included
};

// The statements of an LF-separated text, in order; joining their texts with LF gives the text
// back. A line that TOML cannot read is one statement of kind unreadable, and a value left open
// at the end of the text (an unclosed string or array) keeps only its first line.
std::vector<tomlStatement> splitTomlStatements(std::string_view text);

// The string a value starts with, unescaped (a basic or literal string, single- or multi-line);
// empty when it starts with something else.
std::string leadingTomlString(std::string_view value);

}  // namespace varevo
