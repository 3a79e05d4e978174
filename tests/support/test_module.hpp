// A data module of test events, to drive the REST layer without the business services.
#pragma once

#include <string>

#include "rest/data_module.hpp"

namespace orvane::test {

// Lists the parameters a handler received, one per line: NAME|direction|text.
std::string Describe(const rest::TRestParams& params);

// Events: getClientes (lists its parameters), env42, envArray, envInOut, rawOut, binOut, empty,
// boom, boomEnv, missing, slow, stream (size and FNV-1a hash of the parameter named by "name");
// contexts Pagina and Quebrada.
class TestModule : public rest::TServerMethodDataModule {
 public:
  const rest::ModuleLayout& Layout() const override { return StaticLayout(); }
  static const rest::ModuleLayout& StaticLayout();
  static rest::ServerMethodClass Class();
};

}  // namespace orvane::test
