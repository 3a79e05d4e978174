// The control values a request carries (headers, multipart parts or parameters) that steer
// the pipeline instead of reaching a handler.
#pragma once

#include <string>

namespace orvane::rest {

struct RequestFlags {
  std::string welcome_message;  // dwwelcomemessage, decoded
  std::string access_tag;       // dwaccesstag, decoded
  bool data_compression = false;
  bool encode_strings = false;
  bool encrypt_params = false;  // no effect: parameter encryption is off
  bool run_async = false;
  bool binary_request = false;
  bool binary_compatible_mode = false;
  bool metadata_request = false;
  std::string server_event_name;  // dwservereventname
  std::string connection_defs;    // no effect
  std::string mark;               // the text after "dwmark:"
};

}  // namespace orvane::rest
