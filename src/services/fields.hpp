// Reading the fields of an uploaded dataset the way handlers read them: by name, as integer,
// float or text, null giving 0 or the empty text, and the platform's conversion errors.
#pragma once

#include <cstdint>
#include <string>

#include "db/table.hpp"

namespace orvane::services {

// The column of that name; throws RestError("Field 'X' not found") when the dataset lacks it.
int FieldIndex(const db::Table& t, const char* name);
int32_t FieldInt(const db::Table& t, size_t row, int col);
double FieldFloat(const db::Table& t, size_t row, int col);
std::string FieldText(const db::Table& t, size_t row, int col);

// A decimal as the business database gives it ("19.5650") in the regional text form the
// handlers pass on ("19,565"), which reads back exactly through the regional conversion.
std::string RegionalNumberText(const db::Table& t, size_t row, int col);

}  // namespace orvane::services
