// Service controller.
#include "shell/service_controller.hpp"

#include <fmt/format.h>

#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::shell {

ServiceController::ServiceController(std::string ini_path, InstallSettings install,
                                     services::ActivitySink& sink)
    : ini_(std::move(ini_path)), install_(std::move(install)), sink_(sink) {
  ApplyEnvironment();
  listener_.SetLimits(install_.limits);
  if (install_.access_log) {
    listener_.SetAccessLog([this](const rest::http::AccessRecord& r) {
      sink_.AddLine(services::WindowTarget::Memo1,
                    fmt::format("{} {} {} {} {} {:.1f}ms", r.client, r.method, r.path, r.status,
                                r.bytes, r.milliseconds));
    });
  }
}

ServiceController::~ServiceController() {
  Stop();
}

void ServiceController::SetEndereco(const std::string& text) {
  fields_.endereco = rest::ToUpper(text);
}

void ServiceController::ApplyEnvironment() {
  auto env = std::make_shared<services::ServiceEnvironment>();
  env->sink = &sink_;
  env->database = DatabaseSettings(install_.db_password);
  env->pool = std::make_shared<db::ConnectionPool>(env->database, install_.db_pool);
  env_ = env;
  listener_.SetServerMethodClass(services::TDM::Class(env_));
}

db::ConnectionSettings ServiceController::DatabaseSettings(const std::string& password) const {
  db::ConnectionSettings db;
  db.host = fields_.endereco.empty() ? std::string(kDefaultAddress) : fields_.endereco;
  db.port = install_.db_port;
  db.database = install_.db_name;
  db.user = install_.db_user;
  db.password = password;
  db.read_timeout_s = install_.db_read_timeout_s;
  db.write_timeout_s = install_.db_read_timeout_s;
  return db;
}

void ServiceController::LerConfiguracoes() {
  fields_ = ReadConnectionSettings(ini_);
  listener_.SetActive(false);
  ApplyEnvironment();
  listener_.SetAuthenticator(
      rest::http::TRestAuthBasic(install_.service_user, install_.service_password));
  listener_.SetServicePort(rest::StrToInt(fields_.porta));
}

void ServiceController::GravarConfiguracoes() {
  WriteConnectionSettings(ini_, fields_);
}

bool ServiceController::Start(std::string& error) {
  try {
    GravarConfiguracoes();
    LerConfiguracoes();
    listener_.SetActive(true);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

void ServiceController::Stop() {
  listener_.SetActive(false);
}

}  // namespace orvane::shell
