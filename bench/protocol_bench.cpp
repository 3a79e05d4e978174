// The protocol's small formats on the hot path of every request: parameter JSON both ways, the
// binary parameter list, and the gathering of a typical request's parameters.
#include <benchmark/benchmark.h>

#include "rest/http/gathering.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/rest_params.hpp"

using namespace orvane::rest;

namespace {

const std::string kParamJson =
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", "
    "\"ValueType\":\"ovString\", \"nome\":\"U8OjbyBKb3PDqSBkJ8OBZ3Vh\"}";

void BM_ParamJsonRead(benchmark::State& state) {
  for (auto _ : state) {
    RequestParam p;
    p.FromJSON(kParamJson);
    benchmark::DoNotOptimize(p.AsString());
  }
}

void BM_ParamJsonWrite(benchmark::State& state) {
  RequestParam p;
  p.SetName("NomeCliente");
  p.SetDirection(ParamDirection::Out);
  p.SetString("Salão de Beleza Conceição");
  for (auto _ : state) benchmark::DoNotOptimize(p.ToJSON());
}

void BM_BinaryListRoundTrip(benchmark::State& state) {
  RequestParams params;
  for (int i = 0; i < 15; ++i)
    params.AddNew("Param" + std::to_string(i)).SetString("valor " + std::to_string(i));
  for (auto _ : state) {
    std::string stream;
    params.SaveToStream(stream);
    RequestParams back;
    back.LoadFromStream(stream, true);
    benchmark::DoNotOptimize(back.Count());
  }
}

void BM_GatherTypicalGet(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "192.168.0.10:9087"},
      {"Authorization", "Basic cm9vdDpzZWNyZXQ="},
      {"User-Agent", "okhttp/4.9.0"},
      {"Accept-Encoding", "gzip"},
      {"Connection", "close"}};
  const std::string target = "/getClientes?cod=12&dwmark:abc";
  for (auto _ : state) {
    RequestParams params;
    http::GatherInput in;
    in.kind = RequestMethod::Get;
    in.target = target;
    in.query = std::string_view(target).substr(target.find('?') + 1);
    in.headers = &headers;
    std::shared_ptr<const std::string> body;
    in.name_values = http::DecodeNameValues(in.kind, in.query, "", body);
    benchmark::DoNotOptimize(http::GatherParams(in, params).flags.mark);
  }
}

BENCHMARK(BM_ParamJsonRead);
BENCHMARK(BM_ParamJsonWrite);
BENCHMARK(BM_BinaryListRoundTrip);
BENCHMARK(BM_GatherTypicalGet);

}  // namespace
