// multipart/form-data bodies: the parts as slices of the body, without copying their bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::rest::http {

struct MultipartPart {
  std::string header_text;   // the part's header lines as sent
  std::string name;          // from the lower-cased header lines: text after `; name="`
  std::string file_name;     // without directories; empty when none
  std::string content_type;  // the part's Content-Type, or ""
  bool is_text = false;      // a text/ or multipart/ part that is not an attachment
  std::string_view body;     // slice of the request body
};

// The boundary parameter of a Content-Type, or "".
std::string BoundaryOf(std::string_view content_type);

// Throws BadRequestError when the body does not close its parts properly.
std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace orvane::rest::http
