// Test events for the REST layer.
#include "test_events.hpp"

#include <chrono>
#include <thread>

#include "rest/errors.hpp"

namespace orvane::test {

using namespace orvane::rest;

// Ends each line with a newline, the last one too, so an empty parameter list gives an empty
// string.
std::string Describe(const RequestParams& params) {
  std::string out;
  for (const auto& p : params)
    out += p->Name() + "|" + std::string(ToName(p->Direction())) + "|" + p->AsString() + "\n";
  return out;
}

// The lambda runs once, on the first call, and later calls return the same table. Its static
// storage lets TestEventService hand out its address.
const EventTable& TestEvents() {
  static const EventTable layout = [] {
    EventComponent ev;
    ev.name = "RDWSEV";
    // Holds ev by reference and appends to it, so it must not be used after ev is moved into the
    // table. It wraps a two-argument function as a handler and drops the request context.
    auto add = [&](const char* name, DataMode mode, std::vector<RequestParam> params,
                   std::function<void(RequestParams&, std::string&)> fn) {
      EventEntry e;
      e.name = name;
      e.data_mode = mode;
      e.params = std::move(params);
      e.handler = [fn](RequestContext&, RequestParams& p, std::string& r) { fn(p, r); };
      ev.events.push_back(std::move(e));
    };
    using D = ParamDirection;
    add("getClientes", DataMode::Raw, {DeclareParam("cod", D::In)},
        [](RequestParams& p, std::string& r) { r = Describe(p); });
    add("env42", DataMode::Envelope, {DeclareParam("Saida", D::Out)},
        [](RequestParams&, std::string& r) { r = "42"; });
    add("envArray", DataMode::Envelope, {}, [](RequestParams&, std::string& r) { r = "[1,2]"; });
    add("envInOut", DataMode::Envelope, {DeclareParam("cod", D::InOut)},
        [](RequestParams&, std::string& r) { r = "ok"; });
    // Writes both the Out parameter and the reply text, with different contents, so a test can
    // tell which of them reached the reply.
    add("rawOut", DataMode::Raw, {DeclareParam("Saida", D::Out)},
        [](RequestParams& p, std::string& r) {
          p.Named("Saida").SetString("lost");
          r = "{\"a\":1}";
        });
    // Leaves the reply text empty; the result is in the parameter alone.
    add("binOut", DataMode::Raw, {DeclareParam("Saida", D::Out)},
        [](RequestParams& p, std::string&) { p.Named("Saida").SetInteger(7); });
    add("empty", DataMode::Raw, {}, [](RequestParams&, std::string&) {});
    add("boom", DataMode::Raw, {},
        [](RequestParams&, std::string&) { throw RestError("Falhou: não achei"); });
    add("boomEnv", DataMode::Envelope, {},
        [](RequestParams&, std::string&) { throw RestError("Falhou no envelope"); });
    add("missing", DataMode::Raw, {},
        [](RequestParams& p, std::string& r) { r = p.Named("naoexiste").AsString(); });
    // Looks up twice: the parameter called name holds the name of the parameter whose bytes are
    // read.
    add("stream", DataMode::Raw, {}, [](RequestParams& p, std::string& r) {
      std::string bytes;
      p.Named(p.Named("name").AsString()).SaveToStream(bytes);
      uint64_t h = 1469598103934665603ull;
      // The unsigned char keeps bytes above 0x7F from being sign-extended before the xor, and the
      // product wraps modulo 2^64.
      for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
      r = std::to_string(bytes.size()) + ":" + std::to_string(h);
    });
    add("slow", DataMode::Raw, {}, [](RequestParams&, std::string& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      r = "slow";
    });
    add("store", DataMode::Raw, {}, [](RequestParams&, std::string& r) { r = "stored"; });
    // Marks the entry added last, so this line must stay directly after the one that adds store.
    ev.events.back().writes = true;

    ContextComponent ctx;
    ctx.name = "RestServerContext1";
    ContextEntry page;
    page.name = "Pagina";
    page.handler = [](RequestContext&, RequestParams&, std::string&, std::string& r,
                      RequestMethod) { r = "<p>ok</p>"; };
    ctx.contexts.push_back(page);
    ContextEntry broken;
    broken.name = "Quebrada";
    broken.handler = [](RequestContext&, RequestParams&, std::string&, std::string&,
                        RequestMethod) { throw RestError("sem pedido"); };
    ctx.contexts.push_back(broken);

    EventTable l;
    l.class_name = "TDM";
    l.components.emplace_back(std::move(ev));
    l.components.emplace_back(std::move(ctx));
    return l;
  }();
  return layout;
}

// The service points at the shared static table, while new_context makes a fresh context at each
// call.
EventService TestEventService() {
  EventService service;
  service.table = &TestEvents();
  service.new_context = [] { return std::make_unique<RequestContext>(); };
  return service;
}

}  // namespace orvane::test
