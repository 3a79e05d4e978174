// Routes and declarations of the data-module base.
#include "rest/data_module.hpp"

namespace orvane::rest {

// Picks the route settings that belong to a request method, and builds parameter declarations
// whose object type and encoding are fixed while name, direction and value type come from the
// caller.
const TRestRoute& TRestRoutes::For(TRequestType t) const {
  switch (t) {
    case TRequestType::rtGet: return get;
    case TRequestType::rtPost: return post;
    case TRequestType::rtPut: return put;
    case TRequestType::rtPatch: return patch;
    case TRequestType::rtDelete: return del;
    case TRequestType::rtOption: return option;
    case TRequestType::rtAll: return all;
  }
  // Reached only by a value outside the enumerators.
  return all;
}

TJSONParam DeclareParam(std::string_view name, TObjectDirection direction, TObjectValue type) {
  TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(direction);
  p.SetObjectValue(type);
  p.SetTypeObject(TTypeObject::toParam);
  p.SetEncoded(true);
  return p;
}

}  // namespace orvane::rest
