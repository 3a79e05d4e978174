// The binary parameter list: layout, round trips, the value forms the app writes, and
// streams that are short or lie about their lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "rest/errors.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/rest_params.hpp"

namespace orvane::rest {
namespace {

using enum TObjectValue;
using enum TObjectDirection;

// Writes a binary parameter list field by field, the way the app does.
class ParamStream {
 public:
  template <typename T>
  ParamStream& Num(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    body_.append(b, sizeof(T));
    return *this;
  }
  ParamStream& Raw(std::string_view s) {
    body_ += s;
    return *this;
  }
  // Everything before the value: name, direction, Encoded, data mode, kind, value type.
  ParamStream& Head(std::string_view name, TObjectValue type, TObjectDirection dir = odIN,
                    bool encoded = false) {
    ++records_;
    Num<int64_t>(static_cast<int64_t>(name.size()))
        .Raw(name)
        .Num<int32_t>(static_cast<int32_t>(dir));
    Num<uint8_t>(encoded ? 1 : 0).Num<uint8_t>(0);
    return Num<int32_t>(0).Num<int32_t>(1).Num<int32_t>(static_cast<int32_t>(type));
  }
  ParamStream& Text(std::string_view s) {  // also the form of blob values
    return Num<int64_t>(static_cast<int64_t>(s.size())).Raw(s);
  }
  ParamStream& Marker(std::string_view m) {
    return Num<int32_t>(static_cast<int32_t>(m.size())).Raw(m);
  }
  ParamStream& Whole(int64_t v) { return Marker("N").Num<int64_t>(v); }
  ParamStream& Decimal(std::string_view text) { return Marker(text); }

  std::string Build() const { return Build(records_, static_cast<int64_t>(body_.size())); }
  std::string Build(int32_t count, int64_t data_size) const {
    ParamStream header;
    header.Num<int32_t>(6).Num<int32_t>(0).Num<int32_t>(count).Num<int64_t>(data_size);
    return header.body_ + body_;
  }

 private:
  std::string body_;
  int32_t records_ = 0;
};

template <typename T>
T At(const std::string& s, size_t offset) {
  T v;
  std::memcpy(&v, s.data() + offset, sizeof(T));
  return v;
}

TJSONParam& Add(TRestParams& list, std::string_view name, TObjectDirection dir) {
  TJSONParam& p = list.AddNew(name);
  p.SetObjectDirection(dir);
  return p;
}

TEST(ParamStream, WritesTheDocumentedLayout) {
  TRestParams list;
  Add(list, "nome", odOUT).SetAsString("São");
  Add(list, "n", odIN).SetAsInteger(-41);
  Add(list, "ok", odOUT).SetAsBoolean(true);
  Add(list, "v", odINOUT).SetAsFloat(12.5);
  Add(list, "arq", odOUT).LoadFromStream(std::string("\0\x01", 2));
  Add(list, "nada", odOUT);
  Add(list, "var", odOUT).SetObjectValue(ovVariant);

  const std::string expected = ParamStream()
                                   .Head("NOME", ovString, odOUT, true)
                                   .Text("S\xE3o")
                                   .Head("N", ovInteger, odIN)
                                   .Whole(-41)
                                   .Head("OK", ovBoolean, odOUT)
                                   .Num<uint8_t>(1)
                                   .Num<uint8_t>(0)
                                   .Head("V", ovFloat, odINOUT)
                                   .Decimal("12D5")
                                   .Head("ARQ", ovBlob, odOUT)
                                   .Text(std::string("\0\x01", 2))
                                   .Head("NADA", ovString, odOUT, true)
                                   .Text("")
                                   .Head("VAR", ovVariant, odOUT, true)
                                   .Build();
  std::string out = "pre";  // the list is written at the stream's current position
  list.SaveToStream(out);
  ASSERT_EQ(out.substr(0, 3), "pre");
  const std::string written = out.substr(3);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(At<int32_t>(written, 0), kRestParamsHeaderVersion);
  EXPECT_EQ(At<int32_t>(written, 8), 7);
  EXPECT_EQ(At<int64_t>(written, 12), static_cast<int64_t>(written.size() - 20));
}

TEST(ParamStream, RoundTripKeepsEveryValue) {
  struct Case {
    const char* name;
    std::function<void(TJSONParam&)> set;
    std::function<void(const TJSONParam&)> check;
  };
  const std::string blob("\0\xFF\r\n\"x", 6);
  const Case cases[] = {
      {"texto", [](TJSONParam& p) { p.SetAsString("São José €"); },
       [](const TJSONParam& p) {
         EXPECT_EQ(p.GetAsString(), "São José €");
         EXPECT_TRUE(p.Encoded());
       }},
      {"plano",
       [](TJSONParam& p) {
         p.SetEncoded(false);
         p.SetAsString("a;b");
       },
       [](const TJSONParam& p) {
         EXPECT_EQ(p.GetAsString(), "a;b");
         EXPECT_FALSE(p.Encoded());
       }},
      {"nulo", [](TJSONParam&) {},
       [](const TJSONParam& p) {
         EXPECT_TRUE(p.IsNull());
         EXPECT_EQ(p.ObjectValue(), ovString);
       }},
      {"vazio",
       [](TJSONParam& p) {
         p.SetAsString("x");
         p.SetAsString("");
       },
       [](const TJSONParam& p) { EXPECT_TRUE(p.IsNull()); }},  // written with length 0
      {"inteiro", [](TJSONParam& p) { p.SetAsInteger(INT32_MIN); },
       [](const TJSONParam& p) {
         EXPECT_EQ(p.GetAsInteger(), INT32_MIN);
         EXPECT_EQ(p.ObjectValue(), ovInteger);
       }},
      {"intnulo", [](TJSONParam& p) { p.SetObjectValue(ovInteger); },
       [](const TJSONParam& p) {
         EXPECT_TRUE(p.IsNull());
         EXPECT_EQ(p.ObjectValue(), ovInteger);
       }},
      {"grande", [](TJSONParam& p) { p.SetAsLargeInt(-(int64_t{1} << 40) - 3); },
       [](const TJSONParam& p) {
         EXPECT_EQ(p.GetAsLargeInt(), -(int64_t{1} << 40) - 3);
         EXPECT_EQ(p.ObjectValue(), ovLargeint);
       }},
      {"logico", [](TJSONParam& p) { p.SetAsBoolean(true); },
       [](const TJSONParam& p) { EXPECT_TRUE(p.GetAsBoolean()); }},
      {"falso", [](TJSONParam& p) { p.SetAsBoolean(false); },
       [](const TJSONParam& p) {
         EXPECT_FALSE(p.IsNull());
         EXPECT_FALSE(p.GetAsBoolean());
       }},
      {"byte",
       [](TJSONParam& p) {
         p.SetAsBoolean(true);
         p.SetObjectValue(ovByte);
       },
       [](const TJSONParam& p) { EXPECT_TRUE(p.GetAsBoolean()); }},
      {"valor", [](TJSONParam& p) { p.SetAsFloat(-1234.5678); },
       [](const TJSONParam& p) { EXPECT_DOUBLE_EQ(p.GetAsFloat(), -1234.5678); }},
      {"data", [](TJSONParam& p) { p.SetAsDateTime(45329.5); },
       [](const TJSONParam& p) { EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 45329.5); }},
      {"datahora",
       [](TJSONParam& p) {
         p.SetObjectValue(ovDateTime);
         p.SetValue("45329,75", false);
       },
       [](const TJSONParam& p) { EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 45329.75); }},
      {"moeda",
       [](TJSONParam& p) {
         p.SetAsFloat(12.34567);
         p.SetObjectValue(ovCurrency);
       },
       [](const TJSONParam& p) { EXPECT_EQ(p.GetAsCurrency(), 123457); }},  // 4 decimals
      {"decimalnulo", [](TJSONParam& p) { p.SetObjectValue(ovFloat); },
       [](const TJSONParam& p) { EXPECT_TRUE(p.IsNull()); }},
      {"arquivo", [&](TJSONParam& p) { p.LoadFromStream(blob); },
       [&](const TJSONParam& p) {
         EXPECT_EQ(p.Stored(), blob);
         EXPECT_EQ(p.ObjectValue(), ovBlob);
       }},
  };

  TRestParams source;
  int i = 0;
  for (const Case& c : cases) c.set(Add(source, c.name, i++ % 2 ? odIN : odOUT));
  std::string stream;
  source.SaveToStream(stream);

  TRestParams loaded;
  loaded.LoadFromStream(stream, true);
  ASSERT_EQ(loaded.Count(), source.Count());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TJSONParam* p = loaded.GetRecName(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ObjectDirection(), source.ItemsString(c.name).ObjectDirection());
    c.check(*p);
  }
}

TEST(ParamStream, ReadsTheValueFormsTheAppWrites) {
  const std::string stream = ParamStream()
                                 .Head("DT", ovDateTime)
                                 .Decimal("45329D5")
                                 .Head("I0", ovInteger)
                                 .Marker("")
                                 .Head("ID", ovInteger)
                                 .Marker("D")
                                 .Head("IZ", ovInteger)
                                 .Marker(std::string(1, '\0'))
                                 .Head("IL", ovInteger)
                                 .Marker("N")
                                 .Num<int64_t>(0x1'0000'0005)  // only the low 32 bits count
                                 .Head("LG", ovLargeint)
                                 .Whole(int64_t{1} << 40)
                                 .Head("SM", ovSmallint)
                                 .Whole(-3)
                                 .Head("C", ovCurrency)
                                 .Decimal("12D3456")
                                 .Head("F0", ovFloat)
                                 .Decimal("D")
                                 .Head("F1", ovFloat)
                                 .Decimal("")
                                 .Head("F2", ovFloat)
                                 .Decimal(std::string(1, '\0'))
                                 .Head("B", ovByte)
                                 .Num<uint8_t>(1)
                                 .Head("T", ovString)
                                 .Num<int64_t>(-5)  // no value, and no bytes follow
                                 .Head("BL", ovBlob)
                                 .Num<int64_t>(0)
                                 .Head("V", ovVariant)  // no value bytes at all
                                 .Head("E", ovString, odIN, true)
                                 .Text("S\xE3o")
                                 .Build();
  TRestParams list;
  list.LoadFromStream(stream, true);
  ASSERT_EQ(list.Count(), 16);
  EXPECT_DOUBLE_EQ(list.ItemsString("DT").GetAsDateTime(), 45329.5);
  for (const char* name : {"I0", "ID", "IZ", "F0", "F1", "F2", "T", "BL", "V"})
    EXPECT_TRUE(list.ItemsString(name).IsNull()) << name;
  EXPECT_EQ(list.ItemsString("IL").GetAsInteger(), 5);
  EXPECT_EQ(list.ItemsString("LG").GetAsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(list.ItemsString("SM").GetAsInteger(), -3);
  EXPECT_EQ(list.ItemsString("C").GetAsCurrency(), 123456);
  EXPECT_TRUE(list.ItemsString("B").GetAsBoolean());
  EXPECT_EQ(list.ItemsString("E").GetAsString(), "São");
  EXPECT_TRUE(list.ItemsString("E").Encoded());
}

TEST(ParamStream, HeaderValidationComparesTheByteCount) {
  ParamStream body;
  body.Head("A", ovString).Text("novo");
  const int64_t size = static_cast<int64_t>(body.Build().size()) - 20;
  for (const std::string& bad :
       {body.Build(1, size + 1), body.Build(1, size - 1), body.Build(1, -1), body.Build() + "x"}) {
    TRestParams list;
    list.CreateParam("a", "antigo");
    try {
      list.LoadFromStream(bad, true);
      ADD_FAILURE() << "accepted";
    } catch (const BadRequestError& e) {
      EXPECT_STREQ(e.what(), "Invalid Stream...");
    }
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ItemsString("a").GetAsString(), "antigo");
  }
  TRestParams unchecked;  // the pipeline reads without the check
  unchecked.LoadFromStream(body.Build(1, size + 1));
  EXPECT_EQ(unchecked.ItemsString("a").GetAsString(), "novo");
}

TEST(ParamStream, TruncatedStreamFailsAndLeavesTheListAsItWas) {
  TRestParams source;
  Add(source, "nome", odOUT).SetAsString("novo");
  Add(source, "n", odIN).SetAsLargeInt(7);
  Add(source, "f", odIN).SetAsFloat(1.5);
  Add(source, "ok", odIN).SetAsBoolean(true);
  Add(source, "arq", odIN).LoadFromStream("abc");
  std::string stream;
  source.SaveToStream(stream);

  for (size_t len = 0; len < stream.size(); ++len) {
    SCOPED_TRACE(len);
    TRestParams list;
    list.CreateParam("nome", "antigo");
    EXPECT_THROW(list.LoadFromStream(std::string_view(stream).substr(0, len)), BadRequestError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ItemsString("nome").GetAsString(), "antigo");
  }
}

TEST(ParamStream, LyingLengthsAreRejectedWithoutReadingOrAllocatingThem) {
  const auto head = [] { return ParamStream().Head("A", ovString); };
  const std::pair<const char*, std::string> cases[] = {
      {"name length 2^40",
       ParamStream().Num<int64_t>(int64_t{1} << 40).Raw("AB").Num<int64_t>(0).Build(1, 18)},
      {"negative name length", ParamStream().Num<int64_t>(-1).Raw("A").Build(1, 9)},
      {"text length 2^62", head().Num<int64_t>(int64_t{1} << 62).Raw("abc").Build()},
      {"text length max", head().Num<int64_t>(INT64_MAX).Raw("abc").Build()},
      {"marker length max",
       ParamStream().Head("A", ovInteger).Num<int32_t>(INT32_MAX).Raw("N").Build()},
      {"negative marker length",
       ParamStream().Head("A", ovInteger).Num<int32_t>(-1).Raw("N").Build()},
      {"decimal length 2^30",
       ParamStream().Head("A", ovFloat).Num<int32_t>(1 << 30).Raw("1D5").Build()},
      {"blob length 2^62",
       ParamStream().Head("A", ovBlob).Num<int64_t>(int64_t{1} << 62).Raw("x").Build()},
      {"more records than bytes", head().Text("x").Build(INT32_MAX, 0)},
      {"unknown value type", ParamStream().Head("A", static_cast<TObjectValue>(99)).Build()},
      {"short header", std::string(19, '\0')},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    TRestParams list;
    list.CreateParam("a", "antigo");
    EXPECT_THROW(list.LoadFromStream(stream), BadRequestError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ItemsString("a").GetAsString(), "antigo");
  }
}

TEST(ParamStream, UnreadableNumberLeavesTheListAsItWas) {
  const std::string stream =
      ParamStream().Head("A", ovString).Text("novo").Head("B", ovFloat).Decimal("abc").Build();
  TRestParams list;
  list.CreateParam("a", "antigo");
  EXPECT_THROW(list.LoadFromStream(stream), BadRequestError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ItemsString("a").GetAsString(), "antigo");
}

TEST(ParamStream, RecordsUpdateTheParameterFoundByNameOrAlias) {
  TRestParams list;
  list.CreateParam("x", "1");
  list.ItemsString("x").SetAlias("cod");
  list.CreateParam("obs", "velho");
  list.LoadFromStream(ParamStream()
                          .Head("COD", ovInteger, odOUT)
                          .Whole(7)
                          .Head("Obs", ovString, odOUT)
                          .Text("")
                          .Head("", ovString, odOUT)  // an empty name is never found
                          .Text("a")
                          .Head("", ovString, odOUT)
                          .Text("b")
                          .Head("A", ovString, odIN)  // dropped before the next record
                          .Text("in")
                          .Head("a", ovString, odOUT)
                          .Text("out")
                          .Build(),
                      true, TDWParamExpType::tdwpxt_OUT);
  ASSERT_EQ(list.Count(), 5);
  const TJSONParam& x = list.Items(0);
  EXPECT_EQ(x.ParamName(), "X");
  EXPECT_EQ(x.GetAsInteger(), 7);
  EXPECT_EQ(x.ObjectDirection(), odOUT);
  EXPECT_TRUE(list.ItemsString("obs").IsNull());  // a record without value clears it
  EXPECT_EQ(list.Items(2).GetAsString(), "a");
  EXPECT_EQ(list.Items(3).GetAsString(), "b");
  EXPECT_EQ(list.Items(4).GetAsString(), "out");
}

TEST(ParamStream, FiltersDropParametersByDirection) {
  TRestParams source;
  Add(source, "a", odIN).SetAsInteger(1);
  Add(source, "b", odOUT).SetAsInteger(2);
  Add(source, "c", odINOUT).SetAsInteger(3);

  std::string outs;
  source.SaveToStream(outs, TDWParamExpType::tdwpxt_OUT);
  EXPECT_EQ(At<int32_t>(outs, 8), 2);
  TRestParams reply;
  reply.LoadFromStream(outs, true);
  ASSERT_EQ(reply.Count(), 2);
  EXPECT_EQ(reply.GetRecName("a"), nullptr);

  std::string all;
  source.SaveToStream(all);
  const std::pair<TDWParamExpType, const char*> filters[] = {
      {TDWParamExpType::tdwpxt_All, "ABC"},
      {TDWParamExpType::tdwpxt_OUT, "BC"},
      {TDWParamExpType::tdwpxt_IN, "AC"},
      {TDWParamExpType::tdwpxt_INOUT, "C"},
  };
  for (auto [filter, kept] : filters) {
    TRestParams list;
    list.CreateParam("a", "antes");  // an updated parameter is dropped as well
    list.LoadFromStream(all, true, filter);
    std::string names;
    for (const auto& p : list) names += p->ParamName();
    EXPECT_EQ(names, kept);
  }
}

}  // namespace
}  // namespace orvane::rest
