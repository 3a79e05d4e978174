// Routes and declarations of the data-module base.
#include "rest/event_table.hpp"

namespace orvane::rest {

// The result refers into this object and must not outlive it. It ignores `all`; ActiveFor and
// NeedAuthorization combine the two.
const MethodRule& MethodRules::For(RequestMethod t) const {
  switch (t) {
    case RequestMethod::Get:
      return get;
    case RequestMethod::Post:
      return post;
    case RequestMethod::Put:
      return put;
    case RequestMethod::Patch:
      return patch;
    case RequestMethod::Delete:
      return del;
    case RequestMethod::Options:
      return option;
    case RequestMethod::All:
      return all;
  }
  // Reached just by a value outside the enumerators, which gets the general rule.
  return all;
}

RequestParam DeclareParam(std::string_view name, ParamDirection direction, ValueKind type) {
  RequestParam p;
  p.SetName(name);
  p.SetDirection(direction);
  p.SetKind(type);
  p.SetRole(ValueRole::Param);
  p.SetEncoded(true);
  return p;
}

}  // namespace orvane::rest
