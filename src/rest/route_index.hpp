// The routes of one event table, indexed once: what a path, a component and an event name, or a
// bare name reaches, by the rules route resolution, authorization and dispatch share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rest/event_table.hpp"

namespace orvane::rest {

// How a request reaches a route. Letter case never matters.
enum class RouteRule {
  kExact,        // the path is the route (base URL + name)
  kPrefix,       // the path goes on after the route with "/": the rest are path parameters
  kInComponent,  // the request names the component; the event is found by its name or route
  kBaseAndName,  // the path's folder (up to its last "/") is the base URL, its last segment the
                 // name
  kRouteOrName,  // the path is the route or the bare name
};

// One event or one context of the table.
struct Route {
  std::string path;  // base URL + name as declared: the execution path of requests it serves
  const EventComponent* component = nullptr;  // events only
  const EventEntry* event = nullptr;          // exactly one of event and context is set
  const ContextEntry* context = nullptr;
  const MethodRules* methods = nullptr;
  const std::vector<RequestParam>* params = nullptr;
};

struct RouteMatch {
  const Route* route = nullptr;
  RouteRule rule = RouteRule::kExact;
  std::string_view path_params;  // kPrefix: the path after the route and its "/"
  explicit operator bool() const { return route != nullptr; }
};

class RouteIndex {
 public:
  explicit RouteIndex(const EventTable& table);
  RouteIndex(const RouteIndex&) = delete;
  RouteIndex& operator=(const RouteIndex&) = delete;

  // The table's index, built on the table's first use and kept with it.
  static const RouteIndex& Of(const EventTable& table);

  // Resolution of a cleaned path: the first component with a kExact or kPrefix route decides;
  // in it the first kExact route wins, else the last kPrefix route in table order.
  RouteMatch Resolve(std::string_view path) const;
  // The first event whose route is the path (kExact).
  RouteMatch FindExactEvent(std::string_view path) const;
  // Authorization: the first event, else the first context, by kRouteOrName.
  RouteMatch FindByRouteOrName(std::string_view path) const;
  // Dispatch: the first event, component by component, by kInComponent in a component that
  // `folder` names (its name, or the class name, ".", its name), else by kBaseAndName.
  RouteMatch FindEvent(std::string_view folder, std::string_view name) const;
  // The first context by kBaseAndName.
  RouteMatch FindContext(std::string_view base_url, std::string_view name) const;
  bool HasContextComponent() const { return has_context_component_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keys are upper case.
  template <typename Value>
  using Map = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

  struct FirstAndLast {
    const Route* first = nullptr;
    const Route* last = nullptr;
  };
  struct Component {
    bool holds_events = false;
    std::string upper_name, upper_class_and_name;  // "RDWSEV", "TDM.RDWSEV"
    Map<FirstAndLast> by_route;
    Map<const Route*> by_route_or_name;
    Map<Map<const Route*>> by_base_and_name;
  };

  RouteMatch FindByRouteOrName(bool events, std::string_view upper_path) const;

  std::vector<Route> routes_;  // in table order, so a later route has a higher address
  std::vector<Component> components_;
  bool has_context_component_ = false;
};

}  // namespace orvane::rest
