// The route index of an event table: built once from the table, then hashed lookups by upper-case
// keys for every rule, component by component in table order.
#include "rest/route_index.hpp"

#include <memory>
#include <variant>

#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

// Gives a pointer to the value inside the map, or null when the key is missing, so callers can
// test and use it in one condition.
template <typename Map, typename Key>
const auto* Lookup(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Copies nothing: an index points into the entries of its own table. Assigning drops the index
// built for the old contents, and the next Of builds a new one.
RouteIndexSlot& RouteIndexSlot::operator=(const RouteIndexSlot&) {
  delete index_.exchange(nullptr);
  return *this;
}

RouteIndexSlot::~RouteIndexSlot() {
  delete index_.load();
}

// Built on first use without a lock. Several threads may build at once, but one index is published
// and they all return that one.
const RouteIndex& RouteIndex::Of(const EventTable& table) {
  std::atomic<const RouteIndex*>& slot = table.route_index.index_;
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished maps.
  if (const RouteIndex* built = slot.load(std::memory_order_acquire)) return *built;
  auto fresh = std::make_unique<const RouteIndex>(table);
  const RouteIndex* other = nullptr;
  // Succeeds only while the slot is still empty, and the slot then owns the index. Otherwise
  // `other` receives the published pointer and `fresh` frees the spare copy.
  if (slot.compare_exchange_strong(other, fresh.get(), std::memory_order_acq_rel))
    return *fresh.release();
  return *other;  // another thread's request built it first
}

RouteIndex::RouteIndex(const EventTable& table) {
  size_t count = 0;
  for (const auto& component : table.components) {
    if (auto* events = std::get_if<EventComponent>(&component))
      count += events->events.size();
    else
      count += std::get<ContextComponent>(component).contexts.size();
  }
  routes_.reserve(count);  // no reallocation below: the maps keep pointers into it

  // Inserted in table order; emplace keeps the first, so a key gives the component's first route.
  auto add = [&](Component& c, const std::string& base_url, const std::string& name, Route route) {
    const Route* r = &routes_.emplace_back(std::move(route));
    std::string upper_route = ToUpper(r->path);
    // Both ends are kept for routes that share a path: an exact match takes the first, a prefix
    // match the last.
    FirstAndLast& span = c.by_route[upper_route];
    if (!span.first) span.first = r;
    span.last = r;
    // The path goes in before the name, and emplace ignores a key already there, so an earlier
    // entry wins whether it got the key by path or by name. The string is moved here, so this must
    // be its last use.
    c.by_route_or_name.emplace(std::move(upper_route), r);
    c.by_route_or_name.emplace(ToUpper(name), r);
    c.by_base_and_name[ToUpper(base_url)].emplace(ToUpper(name), r);
  };
  components_.reserve(table.components.size());
  for (const auto& component : table.components) {
    Component& c = components_.emplace_back();
    if (auto* events = std::get_if<EventComponent>(&component)) {
      c.holds_events = true;
      c.upper_name = ToUpper(events->name);
      c.upper_class_and_name = ToUpper(table.class_name + "." + events->name);
      for (const EventEntry& e : events->events)
        add(c, e.base_url, e.name,
            {e.base_url + e.name, events, &e, nullptr, &e.routes, &e.params});
    } else {
      has_context_component_ = true;
      for (const ContextEntry& x : std::get<ContextComponent>(component).contexts)
        add(c, x.base_url, x.name,
            {x.base_url + x.name, nullptr, nullptr, &x, &x.routes, &x.params});
    }
  }
}

// Components are tried in table order, each first exactly and then by prefix. A prefix match in an
// earlier component therefore beats an exact one in a later component.
RouteMatch RouteIndex::Resolve(std::string_view path) const {
  const std::string upper = ToUpper(path);
  for (const Component& c : components_) {
    if (const FirstAndLast* exact = Lookup(c.by_route, upper))
      return {exact->first, RouteRule::kExact, {}};
    // Every route the path continues with "/" ends where the path has a "/".
    const Route* last = nullptr;
    // Tries the part before each slash: for "A/B/C" that is "A", then "A/B". The pointers compare
    // in table order because routes_ is one array, so the route latest in the table wins, not the
    // longest.
    for (size_t slash = upper.find('/'); slash != std::string::npos;
         slash = upper.find('/', slash + 1))
      if (const FirstAndLast* prefix = Lookup(c.by_route, std::string_view(upper).substr(0, slash)))
        if (!last || prefix->last > last) last = prefix->last;
    // Cut from the caller's path, so the rest keeps its letter case and is valid only as long as
    // that text. Route "api/item" has 8 characters, so "api/Item/42" is cut at 9 and leaves "42".
    if (last) return {last, RouteRule::kPrefix, path.substr(last->path.size() + 1)};
  }
  return {};
}

RouteMatch RouteIndex::FindExactEvent(std::string_view path) const {
  const std::string upper = ToUpper(path);
  for (const Component& c : components_)
    if (c.holds_events)
      if (const FirstAndLast* exact = Lookup(c.by_route, upper))
        return {exact->first, RouteRule::kExact, {}};
  return {};
}

// The path must already be in upper case, as the keys are.
RouteMatch RouteIndex::FindByRouteOrName(bool events, std::string_view upper_path) const {
  for (const Component& c : components_)
    if (c.holds_events == events)
      if (const Route* const* r = Lookup(c.by_route_or_name, upper_path))
        return {*r, RouteRule::kRouteOrName, {}};
  return {};
}

RouteMatch RouteIndex::FindByRouteOrName(std::string_view path) const {
  const std::string upper = ToUpper(path);
  // Event components are all searched before any context component, whatever their order in the
  // table.
  if (RouteMatch event = FindByRouteOrName(true, upper)) return event;
  return FindByRouteOrName(false, upper);
}

RouteMatch RouteIndex::FindEvent(std::string_view folder, std::string_view name) const {
  const std::string upper_folder = ToUpper(folder), upper_name = ToUpper(name);
  for (const Component& c : components_) {
    if (!c.holds_events) continue;
    // A folder that names the component settles where to look: if the name is missing there, its
    // base URLs are not tried and the search moves to the next component.
    if (upper_folder == c.upper_name || upper_folder == c.upper_class_and_name) {
      if (const Route* const* r = Lookup(c.by_route_or_name, upper_name))
        return {*r, RouteRule::kInComponent, {}};
      continue;
    }
    if (const auto* names = Lookup(c.by_base_and_name, upper_folder))
      if (const Route* const* r = Lookup(*names, upper_name))
        return {*r, RouteRule::kBaseAndName, {}};
  }
  return {};
}

RouteMatch RouteIndex::FindContext(std::string_view base_url, std::string_view name) const {
  const std::string upper_base = ToUpper(base_url), upper_name = ToUpper(name);
  for (const Component& c : components_) {
    if (c.holds_events) continue;
    // Base and name are looked up separately, so "a" with "bc" does not match an entry of "ab" and
    // "c", though both join to "abc".
    if (const auto* names = Lookup(c.by_base_and_name, upper_base))
      if (const Route* const* r = Lookup(*names, upper_name))
        return {*r, RouteRule::kBaseAndName, {}};
  }
  return {};
}

}  // namespace orvane::rest
