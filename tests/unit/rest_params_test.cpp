// RequestParams: lookup by name or alias, merge with an event's declarations, PARAMS text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rest/errors.hpp"
#include "rest/protocol/rest_params.hpp"

namespace orvane::rest {
namespace {

using enum ValueKind;
using enum ParamDirection;

// Checks how a RequestParams list finds its parameters by name or alias, keeps those searches
// right while parameters change, merges an event's declarations into what was sent, and writes the
// output parameters as JSON. Declared builds a parameter that belongs to no list, for use as a
// declaration; Sent and SentAsJson put one into a list and return a reference to the stored
// object. Tests hold such references and compare their addresses with what Find returns, so a
// parameter has to stay at its address while the list grows, shrinks around it or is moved.
RequestParam Declared(std::string_view name, ParamDirection dir, ValueKind type = ValueKind::String,
                      std::string alias = "") {
  RequestParam p;
  p.SetName(name);
  p.SetAlias(std::move(alias));
  p.SetDirection(dir);
  p.SetKind(type);
  return p;
}

// A plain request value: input text.
RequestParam& Sent(RequestParams& list, std::string_view name, std::string_view value) {
  RequestParam& p = list.AddNew(name);
  p.SetDirection(ParamDirection::In);
  p.SetString(value);
  return p;
}

RequestParam& SentAsJson(RequestParams& list, std::string_view json) {
  auto p = std::make_unique<RequestParam>();
  p->FromJSON(json);
  // Taken before the move, because p is null once the list owns the parameter.
  RequestParam& ref = *p;
  list.Add(std::move(p));
  return ref;
}

TEST(RestParams, GetRecNameMatchesNameOrAliasIgnoringCase) {
  RequestParams list;
  RequestParam& cod = Sent(list, "cod", "12");
  // The member after the fixed ones, here "nome", supplies both the parameter's name and its
  // value.
  RequestParam& nome = SentAsJson(
      list,
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "nome":"x"})");
  RequestParam& aliased = list.AddNew("NumPedido");
  aliased.SetAlias("Pedido");
  Sent(list, "COD", "second");  // never found: the first one wins

  // An empty name must find nothing, even though parameters without an alias are listed. "pedid"
  // and "codx" show that whole names are compared, not prefixes.
  const std::pair<const char*, RequestParam*> cases[] = {
      {"", nullptr},        {"COD", &cod},      {"cod", &cod},
      {"Cod", &cod},        {"NOME", &nome},    {"numpedido", &aliased},
      {"PEDIDO", &aliased}, {"pedid", nullptr}, {"codx", nullptr},
  };
  for (auto [name, want] : cases) EXPECT_EQ(list.Find(name), want) << '"' << name << '"';
  EXPECT_EQ(list.Named("cOd").AsString(), "12");
}

// What a search finds through every change a listed parameter can go through, on a short list
// (scanned) and on a long one (searched through its index, built by the first search).
TEST(RestParams, SearchFollowsRenamesDeletionsAndMoves) {
  using Expect = std::function<void(const RequestParams&, const char*, const RequestParam*)>;
  struct Case {
    const char* what;
    std::function<void(RequestParams&, const Expect&)> run;
  };
  // Left open on purpose: a case appends the naming member and the closing brace, as in "x":"1"}.
  const std::string kJson =
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", )";
  const Case cases[] = {
      {"first of duplicates wins, by name or alias",
       [&](RequestParams& list, const Expect& expect) {
         RequestParam& a = list.AddNew("cod");
         list.AddNew("COD");
         RequestParam& c = list.AddNew("numero");
         c.SetAlias("Pedido");
         list.AddNew("pedido");
         expect(list, "Cod", &a);
         // Position decides, not the kind of match: c's alias comes before the later parameter
         // whose name is pedido.
         expect(list, "PEDIDO", &c);
         expect(list, "NUMERO", &c);
         expect(list, "", nullptr);
         expect(list, "pedid", nullptr);
       }},
      {"renamed on the parameter after a search",
       [&](RequestParams& list, const Expect& expect) {
         RequestParam& a = list.AddNew("a");
         RequestParam& b = list.AddNew("b");
         // Searching before the rename matters: on the long list it builds the index, which the
         // changes below would otherwise leave out of date.
         expect(list, "a", &a);
         a.SetName("z");
         expect(list, "a", nullptr);
         expect(list, "Z", &a);
         b.SetAlias("Z");  // a stays first
         expect(list, "z", &a);
         a.SetNameRaw("q");
         // b's alias Z was hidden behind a, which came first; once a gives up that name, b must
         // surface.
         expect(list, "z", &b);
         expect(list, "Q", &a);
         b.SetAlias("");
         expect(list, "z", nullptr);
         SentAsJson(list, kJson + R"("x":"1"})");
         RequestParam& x = *list.Find("x");
         x.FromJSON(kJson + R"("y":"2"})");
         expect(list, "x", nullptr);
         expect(list, "Y", &x);
         // The source belongs to no list, yet x must stay tied to this one, or searches would go
         // on using its old name.
         x = Declared("Nova", ParamDirection::In);  // assigned over: takes the other's name
         expect(list, "y", nullptr);
         expect(list, "nova", &x);
       }},
      {"renamed by the merge with declarations",
       [&](RequestParams& list, const Expect& expect) {
         RequestParam& p = Sent(list, "pedido", "7");
         RequestParam& q = Sent(list, "Cli", "3");
         expect(list, "numpedido", nullptr);
         // p matches the first declaration by name and gains the alias NumPedido. q's name Cli
         // matches the second one's alias, so Cliente is not taken over and cannot be found
         // afterwards.
         list.MergeDeclarations({Declared("PEDIDO", In, Integer, "NumPedido"),
                                 Declared("Cliente", In, Integer, "cli")},
                                DataMode::Envelope);
         expect(list, "NUMPEDIDO", &p);
         expect(list, "pedido", &p);
         expect(list, "cli", &q);  // found by alias: keeps its name
         expect(list, "cliente", nullptr);
       }},
      {"deleted, then searched",
       [&](RequestParams& list, const Expect& expect) {
         RequestParam& a = list.AddNew("x");
         RequestParam& b = list.AddNew("X");
         expect(list, "x", &a);
         list.Delete(&a);
         expect(list, "x", &b);
         // With a gone, b is the last entry whether 0 or 40 fillers precede it.
         list.Delete(list.Count() - 1);
         expect(list, "x", nullptr);
         RequestParam& c = list.AddNew("x");
         expect(list, "X", &c);
         // Clear removes the fillers too, so even the long run goes on with an empty list, and
         // nothing indexed earlier may be found.
         list.Clear();
         expect(list, "x", nullptr);
         RequestParam& d = list.AddNew("x");
         expect(list, "X", &d);
       }},
      {"moved with its parameters",
       [&](RequestParams& list, const Expect& expect) {
         RequestParam& a = list.AddNew("a");
         expect(list, "a", &a);
         RequestParams other(std::move(list));
         // a now belongs to other, so this rename must reach other's searches and not those of the
         // list it left. The move assignment below repeats the check for third.
         a.SetName("b");
         expect(other, "a", nullptr);
         expect(other, "b", &a);
         RequestParams third;
         third = std::move(other);
         a.SetAlias("c");
         expect(third, "C", &a);
         RequestParam& again = list.AddNew("a");  // the moved-from list is usable
         expect(list, "a", &again);
         expect(third, "a", nullptr);
       }},
  };
  // The fillers F0 to F39 go in first and share no name with the cases, so they change the way of
  // searching but not the expected results.
  for (int fillers : {0, 40}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(fillers) + " others");
      RequestParams list;
      for (int i = 0; i < fillers; ++i) list.AddNew("F" + std::to_string(i));
      c.run(list, [](const RequestParams& l, const char* name, const RequestParam* want) {
        EXPECT_EQ(l.Find(name), want) << '"' << name << '"';
      });
    }
  }
}

TEST(RestParams, MissingParameterFailsWithInvalidRestParam) {
  RequestParams list;
  Sent(list, "cod", "1");
  for (const char* name : {"", "nada"}) {
    try {
      list.Named(name);
      // Without this, a Named that returned normally would let the test pass.
      ADD_FAILURE() << "no error for \"" << name << '"';
    } catch (const RestError& e) {
      EXPECT_STREQ(e.what(), "Invalid RestParam");
    }
  }
  // With one parameter listed, index 1 is just past the end: TryAt answers null there, while At
  // throws.
  EXPECT_EQ(list.TryAt(1), nullptr);
  EXPECT_EQ(list.TryAt(-1), nullptr);
  EXPECT_THROW(list.At(1), RestError);
}

TEST(RestParams, MergeKeepsSentValuesAndAddsValuelessDeclarations) {
  RequestParams list;
  Sent(list, "cod", "12");
  Sent(list, "CLI", "7");
  RequestParam& obs = SentAsJson(
      list,
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovString", "obs":"b2k="})");
  RequestParam& extra = Sent(list, "extra", "x");
  extra.SetAlias("mine");

  RequestParam with_default = Declared("Flag", ParamDirection::In);
  with_default.SetDefaultValue("N");
  const std::vector<RequestParam> decls = {
      Declared("Cod", ParamDirection::InOut, ValueKind::Integer, "codigo"),
      Declared("Cliente", ParamDirection::In, ValueKind::Integer, "cli"),
      Declared("Obs", ParamDirection::InOut),
      Declared("NumPedido", ParamDirection::Out, ValueKind::Integer, "pedido"),
      Declared("Outro", ParamDirection::In, ValueKind::String, "extra"),
      with_default,
  };
  list.MergeDeclarations(decls, DataMode::Raw);
  EXPECT_EQ(list.Mode(), DataMode::Raw);
  // Four were sent. Cod, Cliente, Obs and Outro each match one of them by name or alias, so just
  // NumPedido and Flag are added: 4 + 2 = 6.
  ASSERT_EQ(list.Count(), 6);

  // Found by name: takes the declared name and alias, keeps what it was sent with.
  RequestParam& cod = list.Named("codigo");
  // Names read back in upper case while aliases keep their spelling.
  EXPECT_EQ(cod.Name(), "COD");
  EXPECT_EQ(cod.Alias(), "codigo");
  // The declaration says InOut and Integer, but the sent direction and kind stand; AsInteger
  // converts the text "12" on reading.
  EXPECT_EQ(cod.Direction(), ParamDirection::In);
  EXPECT_EQ(cod.Kind(), ValueKind::String);
  EXPECT_EQ(cod.AsInteger(), 12);

  // Found by alias: keeps its name; an empty alias is filled, a set one kept.
  RequestParam& cli = list.Named("cli");
  EXPECT_EQ(cli.Name(), "CLI");
  EXPECT_EQ(cli.Alias(), "cli");
  EXPECT_EQ(extra.Name(), "EXTRA");
  EXPECT_EQ(extra.Alias(), "mine");
  // Outro matched through its alias, so its name was dropped; extra's own alias "mine" also
  // survived.
  EXPECT_EQ(list.Find("outro"), nullptr);

  EXPECT_EQ(obs.Name(), "OBS");  // parameter JSON names become upper case here
  EXPECT_EQ(obs.Direction(), ParamDirection::InOut);

  // Declared but not sent: present, valueless, of the declared kind.
  RequestParam& num = list.Named("pedido");
  EXPECT_EQ(num.Name(), "NUMPEDIDO");
  EXPECT_TRUE(num.IsNull());
  EXPECT_EQ(num.Direction(), ParamDirection::Out);
  EXPECT_EQ(num.Kind(), ValueKind::Integer);
  EXPECT_EQ(num.Mode(), DataMode::Raw);
  // Reading a null parameter gives an empty or zero value instead of an error, so a handler that
  // must tell unsent from zero has to ask IsNull.
  EXPECT_EQ(num.AsString(), "");
  EXPECT_EQ(num.AsInteger(), 0);
  EXPECT_EQ(num.AsDateTime(), 0.0);

  // Flag was not sent, so its declared default serves as the value.
  EXPECT_EQ(list.Named("flag").AsString(), "N");
  EXPECT_THROW(list.Named("naodeclarado"), RestError);
}

TEST(RestParams, ParamsReturnHoldsOnlyOutputParameters) {
  RequestParams list;
  EXPECT_EQ(list.OutputJson(), "null");
  Sent(list, "cod", "1");
  EXPECT_EQ(list.OutputJson(), "null");

  list.MergeDeclarations({Declared("NumPedido", ParamDirection::Out, ValueKind::Integer),
                          Declared("Msg", ParamDirection::InOut)},
                         DataMode::Envelope);
  list.Named("numpedido").SetInteger(41);
  // The objects are joined by a comma and a blank with no enclosing brackets, and cod is left out
  // as input. The Integer kind writes 41 unquoted; Msg was declared but given no value, so it
  // appears as null.
  EXPECT_EQ(
      list.OutputJson(),
      R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovInteger", "NUMPEDIDO":41}, )"
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovString", "MSG":null})");
}

TEST(RestParams, CreateParamSetsTextOnlyWhenGiven) {
  RequestParams list;
  list.CreateParam("cod", "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.Named("COD").IsNull());
  // Matches the existing parameter despite the different case and sets its text, so the count
  // stays 1. The empty text in the next call must leave that 5 alone.
  list.CreateParam("Cod", "5");
  list.CreateParam("COD", "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Named("cod").AsInteger(), 5);
}

}  // namespace
}  // namespace orvane::rest
