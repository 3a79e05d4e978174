// TRestParams: lookup by name or alias, merge with an event's declarations, PARAMS text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rest/errors.hpp"
#include "rest/protocol/rest_params.hpp"

namespace orvane::rest {
namespace {

using enum TObjectValue;
using enum TObjectDirection;

TJSONParam Declared(std::string_view name, TObjectDirection dir, TObjectValue type = ovString,
                    std::string alias = "") {
  TJSONParam p;
  p.SetParamName(name);
  p.SetAlias(std::move(alias));
  p.SetObjectDirection(dir);
  p.SetObjectValue(type);
  return p;
}

// A plain request value: odIN text.
TJSONParam& Sent(TRestParams& list, std::string_view name, std::string_view value) {
  TJSONParam& p = list.AddNew(name);
  p.SetObjectDirection(odIN);
  p.SetAsString(value);
  return p;
}

TJSONParam& SentAsJson(TRestParams& list, std::string_view json) {
  auto p = std::make_unique<TJSONParam>();
  p->FromJSON(json);
  TJSONParam& ref = *p;
  list.Add(std::move(p));
  return ref;
}

TEST(RestParams, GetRecNameMatchesNameOrAliasIgnoringCase) {
  TRestParams list;
  TJSONParam& cod = Sent(list, "cod", "12");
  TJSONParam& nome = SentAsJson(
      list,
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "nome":"x"})");
  TJSONParam& aliased = list.AddNew("NumPedido");
  aliased.SetAlias("Pedido");
  Sent(list, "COD", "second");  // never found: the first one wins

  const std::pair<const char*, TJSONParam*> cases[] = {
      {"", nullptr},        {"COD", &cod},      {"cod", &cod},
      {"Cod", &cod},        {"NOME", &nome},    {"numpedido", &aliased},
      {"PEDIDO", &aliased}, {"pedid", nullptr}, {"codx", nullptr},
  };
  for (auto [name, want] : cases) EXPECT_EQ(list.GetRecName(name), want) << '"' << name << '"';
  EXPECT_EQ(list.ItemsString("cOd").GetAsString(), "12");
}

TEST(RestParams, MissingParameterFailsWithInvalidRestParam) {
  TRestParams list;
  Sent(list, "cod", "1");
  for (const char* name : {"", "nada"}) {
    try {
      list.ItemsString(name);
      ADD_FAILURE() << "no error for \"" << name << '"';
    } catch (const RestError& e) {
      EXPECT_STREQ(e.what(), "Invalid RestParam");
    }
  }
  EXPECT_EQ(list.GetRec(1), nullptr);
  EXPECT_EQ(list.GetRec(-1), nullptr);
  EXPECT_THROW(list.Items(1), RestError);
}

TEST(RestParams, MergeKeepsSentValuesAndAddsValuelessDeclarations) {
  TRestParams list;
  Sent(list, "cod", "12");
  Sent(list, "CLI", "7");
  TJSONParam& obs = SentAsJson(
      list,
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovString", "obs":"b2k="})");
  TJSONParam& extra = Sent(list, "extra", "x");
  extra.SetAlias("mine");

  TJSONParam with_default = Declared("Flag", odIN);
  with_default.SetDefaultValue("N");
  const std::vector<TJSONParam> decls = {
      Declared("Cod", odINOUT, ovInteger, "codigo"),
      Declared("Cliente", odIN, ovInteger, "cli"),
      Declared("Obs", odINOUT),
      Declared("NumPedido", odOUT, ovInteger, "pedido"),
      Declared("Outro", odIN, ovString, "extra"),
      with_default,
  };
  list.MergeDeclarations(decls, TDataMode::dmRAW);
  EXPECT_EQ(list.DataMode(), TDataMode::dmRAW);
  ASSERT_EQ(list.Count(), 6);

  // Found by name: takes the declared name and alias, keeps what it was sent with.
  TJSONParam& cod = list.ItemsString("codigo");
  EXPECT_EQ(cod.ParamName(), "COD");
  EXPECT_EQ(cod.Alias(), "codigo");
  EXPECT_EQ(cod.ObjectDirection(), odIN);
  EXPECT_EQ(cod.ObjectValue(), ovString);
  EXPECT_EQ(cod.GetAsInteger(), 12);

  // Found by alias: keeps its name; an empty alias is filled, a set one kept.
  TJSONParam& cli = list.ItemsString("cli");
  EXPECT_EQ(cli.ParamName(), "CLI");
  EXPECT_EQ(cli.Alias(), "cli");
  EXPECT_EQ(extra.ParamName(), "EXTRA");
  EXPECT_EQ(extra.Alias(), "mine");
  EXPECT_EQ(list.GetRecName("outro"), nullptr);

  EXPECT_EQ(obs.ParamName(), "OBS");  // parameter JSON names become upper case here
  EXPECT_EQ(obs.ObjectDirection(), odINOUT);

  // Declared but not sent: present, valueless, of the declared kind.
  TJSONParam& num = list.ItemsString("pedido");
  EXPECT_EQ(num.ParamName(), "NUMPEDIDO");
  EXPECT_TRUE(num.IsNull());
  EXPECT_EQ(num.ObjectDirection(), odOUT);
  EXPECT_EQ(num.ObjectValue(), ovInteger);
  EXPECT_EQ(num.DataMode(), TDataMode::dmRAW);
  EXPECT_EQ(num.GetAsString(), "");
  EXPECT_EQ(num.GetAsInteger(), 0);
  EXPECT_EQ(num.GetAsDateTime(), 0.0);

  EXPECT_EQ(list.ItemsString("flag").GetAsString(), "N");
  EXPECT_THROW(list.ItemsString("naodeclarado"), RestError);
}

TEST(RestParams, ParamsReturnHoldsOnlyOutputParameters) {
  TRestParams list;
  EXPECT_EQ(list.GetParamsReturn(), "null");
  Sent(list, "cod", "1");
  EXPECT_EQ(list.GetParamsReturn(), "null");

  list.MergeDeclarations({Declared("NumPedido", odOUT, ovInteger), Declared("Msg", odINOUT)},
                         TDataMode::dmEnvelope);
  list.ItemsString("numpedido").SetAsInteger(41);
  EXPECT_EQ(
      list.GetParamsReturn(),
      R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovInteger", "NUMPEDIDO":41}, )"
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovString", "MSG":null})");
}

TEST(RestParams, CreateParamSetsTextOnlyWhenGiven) {
  TRestParams list;
  list.CreateParam("cod", "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.ItemsString("COD").IsNull());
  list.CreateParam("Cod", "5");
  list.CreateParam("COD", "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ItemsString("cod").GetAsInteger(), 5);
}

}  // namespace
}  // namespace orvane::rest
