// Readers of the stored-dataset streams that the app uploads (binary "ADBS" and JSON forms):
// the first table of a stream becomes the content of an in-memory table.
#pragma once

#include <string_view>

#include "db/table.hpp"
#include "rest/errors.hpp"

namespace orvane::rest {

// A stream that cannot be loaded. Its text is one of "Invalid binary storage format",
// "Cannot read [<object>] object" or "Invalid JSON storage format. Position [<n>]". It is a
// plain RestError, not a BadRequestError: a load runs inside a handler, and the handler's
// failure reply (status 500 with the text) is what a broken upload gets.
class DatasetStreamError : public RestError {
 public:
  using RestError::RestError;
};

// Replaces the columns and rows of `out` with those of the first table in the stream: the
// visible rows (deleted rows left out) in stored order, each with its Current values when it has
// them, else its Original ones. Texts become UTF-8, dates and times epoch-millisecond
// date-times (a time of day counts from 1899-12-30), BCD and currency exact decimal digits.
// On failure `out` is left empty and DatasetStreamError is thrown.
void LoadBinaryDatasetStream(std::string_view bytes, db::Table& out);
void LoadJsonDatasetStream(std::string_view bytes, db::Table& out);

// Picks the form by its first bytes: "{" after an optional byte order mark and blanks is JSON,
// anything else is read as binary.
void LoadDatasetStream(std::string_view bytes, db::Table& out);
bool LooksLikeJsonDatasetStream(std::string_view bytes);

}  // namespace orvane::rest
