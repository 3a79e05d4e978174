// Test events for the REST layer.
#include "test_module.hpp"

#include <chrono>
#include <thread>

#include "rest/errors.hpp"

namespace orvane::test {

using namespace orvane::rest;

// Parameters come out in the order the container holds them, and an empty container gives an empty
// string.
std::string Describe(const TRestParams& params) {
  std::string out;
  for (const auto& p : params)
    out += p->ParamName() + "|" + std::string(ToName(p->ObjectDirection())) + "|" +
           p->GetAsString() + "\n";
  return out;
}

// Built by the lambda on the first call and kept until the program ends, so the pointer that Class
// stores stays valid.
const ModuleLayout& TestModule::StaticLayout() {
  static const ModuleLayout layout = [] {
    TRestServerEvents ev;
    ev.name = "RDWSEV";
    // Appends to ev through a reference, so all events must be added before ev is moved into the
    // layout. The stored handler keeps its own copy of fn and ignores the module it is called
    // with.
    auto add = [&](const char* name, TDataMode mode, std::vector<TJSONParam> params,
                   std::function<void(TRestParams&, std::string&)> fn) {
      TRestEvent e;
      e.name = name;
      e.data_mode = mode;
      e.params = std::move(params);
      e.on_reply_event = [fn](TServerMethodDataModule&, TRestParams& p, std::string& r) {
        fn(p, r);
      };
      ev.events.push_back(std::move(e));
    };
    using D = TObjectDirection;
    add("getClientes", TDataMode::dmRAW, {DeclareParam("cod", D::odIN)},
        [](TRestParams& p, std::string& r) { r = Describe(p); });
    add("env42", TDataMode::dmEnvelope, {DeclareParam("Saida", D::odOUT)},
        [](TRestParams&, std::string& r) { r = "42"; });
    add("envArray", TDataMode::dmEnvelope, {}, [](TRestParams&, std::string& r) { r = "[1,2]"; });
    add("envInOut", TDataMode::dmEnvelope, {DeclareParam("cod", D::odINOUT)},
        [](TRestParams&, std::string& r) { r = "ok"; });
    // Sets the odOUT parameter to one text and the reply to another, which shows which of the two
    // a raw reply carries.
    add("rawOut", TDataMode::dmRAW, {DeclareParam("Saida", D::odOUT)},
        [](TRestParams& p, std::string& r) {
          p.ItemsString("Saida").SetAsString("lost");
          r = "{\"a\":1}";
        });
    // Gives its result through the odOUT parameter only; the reply string is not touched.
    add("binOut", TDataMode::dmRAW, {DeclareParam("Saida", D::odOUT)},
        [](TRestParams& p, std::string&) { p.ItemsString("Saida").SetAsInteger(7); });
    add("empty", TDataMode::dmRAW, {}, [](TRestParams&, std::string&) {});
    add("boom", TDataMode::dmRAW, {},
        [](TRestParams&, std::string&) { throw RestError("Falhou: não achei"); });
    add("boomEnv", TDataMode::dmEnvelope, {},
        [](TRestParams&, std::string&) { throw RestError("Falhou no envelope"); });
    add("missing", TDataMode::dmRAW, {},
        [](TRestParams& p, std::string& r) { r = p.ItemsString("naoexiste").GetAsString(); });
    // The value of the name parameter is itself a parameter name: with name=foto the bytes hashed
    // are those of foto.
    add("stream", TDataMode::dmRAW, {}, [](TRestParams& p, std::string& r) {
      std::string bytes;
      p.ItemsString(p.ItemsString("name").GetAsString()).SaveToStream(bytes);
      uint64_t h = 1469598103934665603ull;
      // Bytes are taken as unsigned so that 0x80 and above change just the low eight bits of h in
      // the xor; the multiplication wraps at 64 bits.
      for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
      r = std::to_string(bytes.size()) + ":" + std::to_string(h);
    });
    // Blocks the thread that runs the handler for one and a half seconds before it replies.
    add("slow", TDataMode::dmRAW, {}, [](TRestParams&, std::string& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      r = "slow";
    });

    TRestServerContext ctx;
    ctx.name = "RestServerContext1";
    TRestContext page;
    page.name = "Pagina";
    page.on_reply_request = [](TServerMethodDataModule&, TRestParams&, std::string&, std::string& r,
                               TRequestType) { r = "<p>ok</p>"; };
    ctx.contexts.push_back(page);
    TRestContext broken;
    broken.name = "Quebrada";
    broken.on_reply_request = [](TServerMethodDataModule&, TRestParams&, std::string&, std::string&,
                                 TRequestType) { throw RestError("sem pedido"); };
    ctx.contexts.push_back(broken);

    ModuleLayout l;
    l.class_name = "TDM";
    // From here on ev is moved from, so add must not be called again.
    l.components.emplace_back(std::move(ev));
    l.components.emplace_back(std::move(ctx));
    return l;
  }();
  return layout;
}

// Pairs the shared static layout with a factory that makes a new TestModule at each call.
ServerMethodClass TestModule::Class() {
  ServerMethodClass cls;
  cls.layout = &StaticLayout();
  cls.create = [] { return std::make_unique<TestModule>(); };
  return cls;
}

}  // namespace orvane::test
