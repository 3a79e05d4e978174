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

// The parameter is new on each pass, so its construction and destruction are timed along with the
// parse.
void BM_ParamJsonRead(benchmark::State& state) {
  for (auto _ : state) {
    RequestParam p;
    p.FromJSON(kParamJson);
    benchmark::DoNotOptimize(p.AsString());
  }
}

// The parameter is filled once before the loop, which leaves only ToJSON in the timing.
void BM_ParamJsonWrite(benchmark::State& state) {
  RequestParam p;
  p.SetName("NomeCliente");
  p.SetDirection(ParamDirection::Out);
  p.SetString("Salão de Beleza Conceição");
  for (auto _ : state) benchmark::DoNotOptimize(p.ToJSON());
}

// Times saving and loading together. The 15 source parameters are built once, while the stream and
// the receiving list start empty on each pass, so their allocations count too.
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
    // Takes what follows the '?': it sits at index 12, so the view starts at 13 and reads
    // "cod=12&dwmark:abc". Without a '?', npos + 1 wraps to 0 and the whole target would be the
    // query. The view points into target, which must outlive it.
    in.query = std::string_view(target).substr(target.find('?') + 1);
    in.headers = &headers;
    std::shared_ptr<const std::string> body;
    in.name_values = http::DecodeNameValues(in.kind, in.query, "", body);
    benchmark::DoNotOptimize(http::GatherParams(in, params).flags.mark);
  }
}

// A parameter whose value is a dataset of `state.range(0)` rows, as an upload sends it.
void BM_ParamJsonReadDataset(benchmark::State& state) {
  std::string json =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovObject\", \"itens\":[";
  for (int64_t i = 0; i < state.range(0); ++i) {
    // The comma goes before every row but the first, which keeps the array valid JSON. Each row
    // mixes numbers, text, a null and a nested array, so the parser meets several kinds of value.
    if (i) json += ',';
    json += "{\"ITE_COD\":" + std::to_string(i) +
            ",\"PRO_DES\":\"Shampoo 300 ml\",\"ITE_QTD\":2,\"ITE_VLR\":\"12.90\","
            "\"ITE_OBS\":null,\"ITE_ITENS\":[1,2,3]}";
  }
  json += "]}";
  for (auto _ : state) {
    RequestParam p;
    p.FromJSON(json);
    benchmark::DoNotOptimize(p.Stored().size());
  }
  // Bytes per second lets the 1,000 and 20,000 row runs be compared directly; a steady rate means
  // the cost grows in line with the size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// A form POST of `state.range(0)` fields: every field is looked up before it is added.
void BM_GatherManyFields(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "192.168.0.10:9087"}, {"Authorization", "Basic cm9vdDpzZWNyZXQ="}};
  std::string form;
  // Gives "campo0=valor0&campo1=valor1" for two fields. All names differ, so no lookup finds an
  // earlier field of the form.
  for (int64_t i = 0; i < state.range(0); ++i)
    form += (i ? "&campo" : "campo") + std::to_string(i) + "=valor" + std::to_string(i);
  const std::string target = "/gravarPedido";
  for (auto _ : state) {
    RequestParams params;
    // Set far above the largest run of 10,000 fields, so that the count limit plays no part in the
    // result.
    params.SetMaxCount(1000000);
    http::GatherInput in;
    in.kind = RequestMethod::Post;
    in.target = target;
    in.headers = &headers;
    // Copies the form on each pass, so that copy is part of the measured time.
    auto body = std::make_shared<const std::string>(form);
    in.name_values = http::DecodeNameValues(in.kind, "", "application/x-www-form-urlencoded", body);
    http::GatherParams(in, params);
    benchmark::DoNotOptimize(params.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParamJsonRead);
BENCHMARK(BM_ParamJsonReadDataset)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamJsonWrite);
BENCHMARK(BM_BinaryListRoundTrip);
BENCHMARK(BM_GatherTypicalGet);
// From 1,000 to 10,000 fields, linear work takes about 10 times as long, while a lookup that scans
// all earlier fields would head towards 100 times.
BENCHMARK(BM_GatherManyFields)
    ->Arg(20)
    ->Arg(60)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
