// TDM: the service data module. One instance serves one request; the event table that maps
// the app's event names to the handlers below is declared once, as data, in tdm.cpp.
#pragma once

#include <memory>
#include <string>

#include "rest/data_module.hpp"
#include "services/activity_sink.hpp"

namespace orvane::services {

using rest::TRestParams;

// What every instance needs from the installation; shared, read-only while the service runs.
struct ServiceEnvironment {
  ActivitySink* sink = nullptr;  // the window; may be null in tests
};

class TDM : public rest::TServerMethodDataModule {
 public:
  explicit TDM(std::shared_ptr<const ServiceEnvironment> env);
  ~TDM() override;

  const rest::ModuleLayout& Layout() const override { return StaticLayout(); }
  static const rest::ModuleLayout& StaticLayout();
  // The class the listener instantiates per request.
  static rest::ServerMethodClass Class(std::shared_ptr<const ServiceEnvironment> env);

  // --- handlers ---
  void RDWSEVEventsHoraReplyEvent(TRestParams& params, std::string& result);

 private:
  std::shared_ptr<const ServiceEnvironment> env_;
};

inline constexpr std::string_view kEventNotImplemented = "Evento não implementado";

}  // namespace orvane::services
