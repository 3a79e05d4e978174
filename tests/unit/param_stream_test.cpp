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

using enum ValueKind;
using enum ParamDirection;

// Writes a binary parameter list field by field, the way the app does.
class ParamStream {
 public:
  // Copies the value's bytes in the machine's own order; the type alone sets the field width.
  // Callers name the type because a bare literal would be taken as int and might shift what
  // follows.
  template <typename T>
  ParamStream& Num(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    body_.append(b, sizeof(T));
    return *this;
  }
  // Adds bytes with no length before them; the caller has written the length, or a deliberately
  // false one.
  ParamStream& Raw(std::string_view s) {
    body_ += s;
    return *this;
  }
  // Everything before the value: name, direction, Encoded, data mode, kind, value type.
  ParamStream& Head(std::string_view name, ValueKind type, ParamDirection dir = ParamDirection::In,
                    bool encoded = false) {
    // Counted here, so Build() can announce the right number. Records put together from Num and
    // Raw are not counted and need the other Build.
    ++records_;
    Num<int64_t>(static_cast<int64_t>(name.size()))
        .Raw(name)
        .Num<int32_t>(static_cast<int32_t>(dir));
    // The Encoded flag takes two bytes, the second zero. Data mode, kind and value type follow
    // with four bytes each, so a head is 26 bytes plus the name.
    Num<uint8_t>(encoded ? 1 : 0).Num<uint8_t>(0);
    return Num<int32_t>(0).Num<int32_t>(1).Num<int32_t>(static_cast<int32_t>(type));
  }
  // An 8-byte length, then the bytes. The length counts bytes, not characters.
  ParamStream& Text(std::string_view s) {  // also the form of blob values
    return Num<int64_t>(static_cast<int64_t>(s.size())).Raw(s);
  }
  // Number values start with a 4-byte length, not the 8-byte one of texts, followed by that many
  // characters.
  ParamStream& Marker(std::string_view m) {
    return Num<int32_t>(static_cast<int32_t>(m.size())).Raw(m);
  }
  // An integer is the marker "N" and then eight bytes, even for kinds of 32 bits or fewer.
  ParamStream& Whole(int64_t v) { return Marker("N").Num<int64_t>(v); }
  // A decimal has no separate marker: the number's text, such as 12D5, stands in its place.
  ParamStream& Decimal(std::string_view text) { return Marker(text); }

  std::string Build() const { return Build(records_, static_cast<int64_t>(body_.size())); }
  // Takes count and size from the caller, so a test can announce something other than the body
  // holds. The header is 20 bytes: version, a zero, the count at offset 8 and the data size at
  // offset 12.
  std::string Build(int32_t count, int64_t data_size) const {
    ParamStream header;
    header.Num<int32_t>(6).Num<int32_t>(0).Num<int32_t>(count).Num<int64_t>(data_size);
    // The header is a second ParamStream used only as a byte buffer.
    return header.body_ + body_;
  }

 private:
  std::string body_;
  // Raised only by Head and used only by Build().
  int32_t records_ = 0;
};

template <typename T>
T At(const std::string& s, size_t offset) {
  // Copied rather than read through a cast pointer, since the data size at offset 12 is not
  // aligned for eight bytes. The caller must make sure the string reaches offset plus the size of
  // T.
  T v;
  std::memcpy(&v, s.data() + offset, sizeof(T));
  return v;
}

// Returns the entry inside the list, so a setter chained to the call changes the list itself.
RequestParam& Add(RequestParams& list, std::string_view name, ParamDirection dir) {
  RequestParam& p = list.AddNew(name);
  p.SetDirection(dir);
  return p;
}

// One parameter for each value form: text, integer, boolean, float, blob, a text without value and
// a variant. The expected bytes are built independently of SaveToStream, so writer and reader
// cannot agree on a wrong layout unnoticed.
TEST(ParamStream, WritesTheDocumentedLayout) {
  RequestParams list;
  Add(list, "nome", ParamDirection::Out).SetString("São");
  Add(list, "n", ParamDirection::In).SetInteger(-41);
  Add(list, "ok", ParamDirection::Out).SetBoolean(true);
  Add(list, "v", ParamDirection::InOut).SetFloat(12.5);
  Add(list, "arq", ParamDirection::Out).LoadFromStream(std::string("\0\x01", 2));
  Add(list, "nada", ParamDirection::Out);
  Add(list, "var", ParamDirection::Out).SetKind(ValueKind::Variant);

  // "São" is held as base64 but written as its three code page bytes, with the Encoded flag still
  // set. A null text becomes length 0, and a variant ends after its head with no value at all.
  const std::string expected = ParamStream()
                                   .Head("NOME", ValueKind::String, ParamDirection::Out, true)
                                   .Text("S\xE3o")
                                   .Head("N", ValueKind::Integer, ParamDirection::In)
                                   .Whole(-41)
                                   .Head("OK", ValueKind::Boolean, ParamDirection::Out)
                                   .Num<uint8_t>(1)
                                   .Num<uint8_t>(0)
                                   .Head("V", ValueKind::Float, ParamDirection::InOut)
                                   .Decimal("12D5")
                                   .Head("ARQ", ValueKind::Blob, ParamDirection::Out)
                                   .Text(std::string("\0\x01", 2))
                                   .Head("NADA", ValueKind::String, ParamDirection::Out, true)
                                   .Text("")
                                   .Head("VAR", ValueKind::Variant, ParamDirection::Out, true)
                                   .Build();
  std::string out = "pre";  // the list is written at the stream's current position
  list.SaveToStream(out);
  // The prefix must survive: saving appends to the string and does not replace it.
  ASSERT_EQ(out.substr(0, 3), "pre");
  const std::string written = out.substr(3);
  EXPECT_EQ(written, expected);
  // Ties the literal 6 in the builder to the constant the code uses.
  EXPECT_EQ(At<int32_t>(written, 0), kRestParamsHeaderVersion);
  EXPECT_EQ(At<int32_t>(written, 8), 7);
  // The data size leaves out the 20 header bytes.
  EXPECT_EQ(At<int64_t>(written, 12), static_cast<int64_t>(written.size() - 20));
}

// All cases travel in one stream, so a record that reads a byte too many or too few spoils the
// ones after it as well.
TEST(ParamStream, RoundTripKeepsEveryValue) {
  struct Case {
    const char* name;
    std::function<void(RequestParam&)> set;
    std::function<void(const RequestParam&)> check;
  };
  // Zero, 0xFF, a line break and a quote: bytes that text handling would cut, convert or drop. The
  // length is given because of the leading zero.
  const std::string blob("\0\xFF\r\n\"x", 6);
  const Case cases[] = {
      {"texto", [](RequestParam& p) { p.SetString("São José €"); },
       [](const RequestParam& p) {
         // The text crosses the stream in the server's code page, so the sample keeps to
         // characters that page has; the Euro sign is one of them.
         EXPECT_EQ(p.AsString(), "São José €");
         EXPECT_TRUE(p.Encoded());
       }},
      {"plano",
       [](RequestParam& p) {
         p.SetEncoded(false);
         p.SetString("a;b");
       },
       [](const RequestParam& p) {
         EXPECT_EQ(p.AsString(), "a;b");
         EXPECT_FALSE(p.Encoded());
       }},
      {"nulo", [](RequestParam&) {},
       [](const RequestParam& p) {
         EXPECT_TRUE(p.IsNull());
         EXPECT_EQ(p.Kind(), ValueKind::String);
       }},
      {"vazio",
       [](RequestParam& p) {
         // In memory this is an empty text, not null. The stream has only length 0 for both, so
         // the difference is lost and it comes back as null.
         p.SetString("x");
         p.SetString("");
       },
       [](const RequestParam& p) { EXPECT_TRUE(p.IsNull()); }},  // written with length 0
      {"inteiro", [](RequestParam& p) { p.SetInteger(INT32_MIN); },
       [](const RequestParam& p) {
         EXPECT_EQ(p.AsInteger(), INT32_MIN);
         EXPECT_EQ(p.Kind(), ValueKind::Integer);
       }},
      {"intnulo", [](RequestParam& p) { p.SetKind(ValueKind::Integer); },
       [](const RequestParam& p) {
         // A null integer keeps its kind: the stream still names the type though there is no
         // number.
         EXPECT_TRUE(p.IsNull());
         EXPECT_EQ(p.Kind(), ValueKind::Integer);
       }},
      {"grande", [](RequestParam& p) { p.SetLargeInt(-(int64_t{1} << 40) - 3); },
       [](const RequestParam& p) {
         // Does not fit in 32 bits, so a path that narrowed the value would show here.
         EXPECT_EQ(p.AsLargeInt(), -(int64_t{1} << 40) - 3);
         EXPECT_EQ(p.Kind(), ValueKind::Largeint);
       }},
      {"logico", [](RequestParam& p) { p.SetBoolean(true); },
       [](const RequestParam& p) { EXPECT_TRUE(p.AsBoolean()); }},
      {"falso", [](RequestParam& p) { p.SetBoolean(false); },
       [](const RequestParam& p) {
         // False has to come back as a value, not as null.
         EXPECT_FALSE(p.IsNull());
         EXPECT_FALSE(p.AsBoolean());
       }},
      {"byte",
       [](RequestParam& p) {
         // The kind is changed after the value because SetBoolean sets the kind itself and would
         // undo Byte.
         p.SetBoolean(true);
         p.SetKind(ValueKind::Byte);
       },
       [](const RequestParam& p) { EXPECT_TRUE(p.AsBoolean()); }},
      {"valor", [](RequestParam& p) { p.SetFloat(-1234.5678); },
       [](const RequestParam& p) { EXPECT_DOUBLE_EQ(p.AsFloat(), -1234.5678); }},
      {"data", [](RequestParam& p) { p.SetDateTime(45329.5); },
       [](const RequestParam& p) { EXPECT_DOUBLE_EQ(p.AsDateTime(), 45329.5); }},
      {"datahora",
       [](RequestParam& p) {
         // Here the kind goes first, since SetValue does not choose one. The text uses the
         // server's comma, and .75 of a day is 18:00.
         p.SetKind(ValueKind::DateTime);
         p.SetValue("45329,75", false);
       },
       [](const RequestParam& p) { EXPECT_DOUBLE_EQ(p.AsDateTime(), 45329.75); }},
      {"moeda",
       [](RequestParam& p) {
         // The kind again follows the setter. AsCurrency counts ten-thousandths: 12.34567 is
         // 123456.7 of them, which rounds to 123457.
         p.SetFloat(12.34567);
         p.SetKind(ValueKind::Currency);
       },
       [](const RequestParam& p) { EXPECT_EQ(p.AsCurrency(), 123457); }},  // 4 decimals
      {"decimalnulo", [](RequestParam& p) { p.SetKind(ValueKind::Float); },
       [](const RequestParam& p) { EXPECT_TRUE(p.IsNull()); }},
      {"arquivo", [&](RequestParam& p) { p.LoadFromStream(blob); },
       [&](const RequestParam& p) {
         EXPECT_EQ(p.Stored(), blob);
         EXPECT_EQ(p.Kind(), ValueKind::Blob);
       }},
  };

  RequestParams source;
  int i = 0;
  // Directions alternate between Out and In by position, so a reader that ignored the field would
  // fail the comparison below.
  for (const Case& c : cases)
    c.set(Add(source, c.name, i++ % 2 ? ParamDirection::In : ParamDirection::Out));
  std::string stream;
  source.SaveToStream(stream);

  RequestParams loaded;
  // The true asks for the header's data size to be checked against the bytes that follow.
  loaded.LoadFromStream(stream, true);
  ASSERT_EQ(loaded.Count(), source.Count());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestParam* p = loaded.Find(c.name);
    // An ASSERT, since the pointer is used on the next lines.
    ASSERT_NE(p, nullptr);
    // Compared with the source list, as the direction depends on the case's position in the table.
    EXPECT_EQ(p->Direction(), source.Named(c.name).Direction());
    c.check(*p);
  }
}

TEST(ParamStream, ReadsTheValueFormsTheAppWrites) {
  // For numbers an empty marker, a "D" alone and a single zero byte all mean null. A byte value
  // takes one byte where a boolean takes two, and a text of negative length is null with nothing
  // after it.
  const std::string stream = ParamStream()
                                 .Head("DT", ValueKind::DateTime)
                                 .Decimal("45329D5")
                                 .Head("I0", ValueKind::Integer)
                                 .Marker("")
                                 .Head("ID", ValueKind::Integer)
                                 .Marker("D")
                                 .Head("IZ", ValueKind::Integer)
                                 .Marker(std::string(1, '\0'))
                                 .Head("IL", ValueKind::Integer)
                                 .Marker("N")
                                 .Num<int64_t>(0x1'0000'0005)  // only the low 32 bits count
                                 .Head("LG", ValueKind::Largeint)
                                 .Whole(int64_t{1} << 40)
                                 .Head("SM", ValueKind::Smallint)
                                 .Whole(-3)
                                 .Head("C", ValueKind::Currency)
                                 .Decimal("12D3456")
                                 .Head("F0", ValueKind::Float)
                                 .Decimal("D")
                                 .Head("F1", ValueKind::Float)
                                 .Decimal("")
                                 .Head("F2", ValueKind::Float)
                                 .Decimal(std::string(1, '\0'))
                                 .Head("B", ValueKind::Byte)
                                 .Num<uint8_t>(1)
                                 .Head("T", ValueKind::String)
                                 .Num<int64_t>(-5)  // no value, and no bytes follow
                                 .Head("BL", ValueKind::Blob)
                                 .Num<int64_t>(0)
                                 .Head("V", ValueKind::Variant)  // no value bytes at all
                                 .Head("E", ValueKind::String, ParamDirection::In, true)
                                 .Text("S\xE3o")
                                 .Build();
  RequestParams list;
  list.LoadFromStream(stream, true);
  // A record that took the wrong number of bytes would shift all later ones, so this count and the
  // values of the last records also check the lengths.
  ASSERT_EQ(list.Count(), 16);
  EXPECT_DOUBLE_EQ(list.Named("DT").AsDateTime(), 45329.5);
  for (const char* name : {"I0", "ID", "IZ", "F0", "F1", "F2", "T", "BL", "V"})
    EXPECT_TRUE(list.Named(name).IsNull()) << name;
  // 0x100000005 keeps its low half, 5, instead of being refused as too large.
  EXPECT_EQ(list.Named("IL").AsInteger(), 5);
  EXPECT_EQ(list.Named("LG").AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(list.Named("SM").AsInteger(), -3);
  // 12D3456 is 12.3456, held as 123456 ten-thousandths.
  EXPECT_EQ(list.Named("C").AsCurrency(), 123456);
  EXPECT_TRUE(list.Named("B").AsBoolean());
  // The bytes are code page text although the flag says encoded; the flag describes the parameter,
  // not the form in the stream.
  EXPECT_EQ(list.Named("E").AsString(), "São");
  EXPECT_TRUE(list.Named("E").Encoded());
}

// With the check on, the announced size must equal the bytes after the header exactly: one more,
// one fewer, a negative size and a surplus byte at the end are refused alike.
TEST(ParamStream, HeaderValidationComparesTheByteCount) {
  ParamStream body;
  body.Head("A", ValueKind::String).Text("novo");
  const int64_t size = static_cast<int64_t>(body.Build().size()) - 20;
  for (const std::string& bad :
       {body.Build(1, size + 1), body.Build(1, size - 1), body.Build(1, -1), body.Build() + "x"}) {
    RequestParams list;
    list.CreateParam("a", "antigo");
    try {
      list.LoadFromStream(bad, true);
      ADD_FAILURE() << "accepted";
    } catch (const BadRequestError& e) {
      EXPECT_STREQ(e.what(), "Invalid Stream...");
    }
    // The stream carries a record for the same name, so "antigo" shows that nothing was applied.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Named("a").AsString(), "antigo");
  }
  RequestParams unchecked;  // the pipeline reads without the check
  // The size is off by one, but the second argument is left out and defaults to no check; the
  // record itself is whole, so it is read.
  unchecked.LoadFromStream(body.Build(1, size + 1));
  EXPECT_EQ(unchecked.Named("a").AsString(), "novo");
}

TEST(ParamStream, TruncatedStreamFailsAndLeavesTheListAsItWas) {
  // One parameter for each kind of value field, so that the cuts below fall inside each of them.
  RequestParams source;
  Add(source, "nome", ParamDirection::Out).SetString("novo");
  Add(source, "n", ParamDirection::In).SetLargeInt(7);
  Add(source, "f", ParamDirection::In).SetFloat(1.5);
  Add(source, "ok", ParamDirection::In).SetBoolean(true);
  Add(source, "arq", ParamDirection::In).LoadFromStream("abc");
  std::string stream;
  source.SaveToStream(stream);

  // Tries each shorter length, from nothing up to one byte missing. At the longest, four records
  // are complete and the first would update "nome", so the list must take changes only after the
  // whole stream has been read.
  for (size_t len = 0; len < stream.size(); ++len) {
    SCOPED_TRACE(len);
    RequestParams list;
    list.CreateParam("nome", "antigo");
    // Called without the size check, so the refusal has to come from the reads running out of
    // bytes.
    EXPECT_THROW(list.LoadFromStream(std::string_view(stream).substr(0, len)), BadRequestError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Named("nome").AsString(), "antigo");
  }
}

// A length has to be compared with the bytes left before it is used. For INT64_MAX, position plus
// length would overflow, and 2^62 would ask for an impossible allocation.
TEST(ParamStream, LyingLengthsAreRejectedWithoutReadingOrAllocatingThem) {
  const auto head = [] { return ParamStream().Head("A", ValueKind::String); };
  // The name cases are built without Head, so they pass count and size themselves: 8 + 2 + 8 = 18
  // bytes for the first, 8 + 1 = 9 for the second. The last case is one byte short of a header.
  const std::pair<const char*, std::string> cases[] = {
      {"name length 2^40",
       ParamStream().Num<int64_t>(int64_t{1} << 40).Raw("AB").Num<int64_t>(0).Build(1, 18)},
      {"negative name length", ParamStream().Num<int64_t>(-1).Raw("A").Build(1, 9)},
      {"text length 2^62", head().Num<int64_t>(int64_t{1} << 62).Raw("abc").Build()},
      {"text length max", head().Num<int64_t>(INT64_MAX).Raw("abc").Build()},
      {"marker length max",
       ParamStream().Head("A", ValueKind::Integer).Num<int32_t>(INT32_MAX).Raw("N").Build()},
      {"negative marker length",
       ParamStream().Head("A", ValueKind::Integer).Num<int32_t>(-1).Raw("N").Build()},
      {"decimal length 2^30",
       ParamStream().Head("A", ValueKind::Float).Num<int32_t>(1 << 30).Raw("1D5").Build()},
      {"blob length 2^62",
       ParamStream().Head("A", ValueKind::Blob).Num<int64_t>(int64_t{1} << 62).Raw("x").Build()},
      {"more records than bytes", head().Text("x").Build(INT32_MAX, 0)},
      {"unknown value type", ParamStream().Head("A", static_cast<ValueKind>(99)).Build()},
      {"short header", std::string(19, '\0')},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    RequestParams list;
    list.CreateParam("a", "antigo");
    // The type matters: a failed allocation would throw something other than BadRequestError.
    EXPECT_THROW(list.LoadFromStream(stream), BadRequestError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Named("a").AsString(), "antigo");
  }
}

TEST(ParamStream, MoreRecordsThanTheListTakesAreRefusedBeforeReadingThem) {
  RequestParams list;
  // The limit belongs to the list and must be set before loading, as it is compared with the count
  // in the header.
  list.SetMaxCount(10);
  list.CreateParam("a", "antigo");
  // Two million records announced, the first one present: refused from the header.
  try {
    list.LoadFromStream(ParamStream().Head("A", ValueKind::String).Text("x").Build(2000000, 0));
    FAIL() << "accepted";
  } catch (const BadRequestError& e) {
    // The message names the limit set on this list, not a fixed one.
    EXPECT_STREQ(e.what(), "Too many parameters: a request may carry 10 at most.");
  }
  ASSERT_EQ(list.Count(), 1);
}

TEST(ParamStream, UnreadableNumberLeavesTheListAsItWas) {
  // The first record is good and would change "a"; the second fails only when its text is turned
  // into a number. The failure must be a bad request, and the good record must not have been
  // applied.
  const std::string stream = ParamStream()
                                 .Head("A", ValueKind::String)
                                 .Text("novo")
                                 .Head("B", ValueKind::Float)
                                 .Decimal("abc")
                                 .Build();
  RequestParams list;
  list.CreateParam("a", "antigo");
  EXPECT_THROW(list.LoadFromStream(stream), BadRequestError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Named("a").AsString(), "antigo");
}

// A record first looks for a parameter by name or alias, ignoring case, and updates it in place;
// only when none is found is a new one added.
TEST(ParamStream, RecordsUpdateTheParameterFoundByNameOrAlias) {
  RequestParams list;
  list.CreateParam("x", "1");
  list.Named("x").SetAlias("cod");
  list.CreateParam("obs", "velho");
  list.LoadFromStream(
      ParamStream()
          .Head("COD", ValueKind::Integer, ParamDirection::Out)
          .Whole(7)
          .Head("Obs", ValueKind::String, ParamDirection::Out)
          .Text("")
          .Head("", ValueKind::String, ParamDirection::Out)  // an empty name is never found
          .Text("a")
          .Head("", ValueKind::String, ParamDirection::Out)
          .Text("b")
          .Head("A", ValueKind::String, ParamDirection::In)  // dropped before the next record
          .Text("in")
          .Head("a", ValueKind::String, ParamDirection::Out)
          .Text("out")
          .Build(),
      true, ParamFilter::Out);
  // x and obs are updated, the two nameless records each add an entry, the In record is dropped
  // and the last "a" is added: five in all.
  ASSERT_EQ(list.Count(), 5);
  const RequestParam& x = list.At(0);
  // Found through the alias "cod", the parameter keeps its own name; value, kind and direction
  // come from the record.
  EXPECT_EQ(x.Name(), "X");
  EXPECT_EQ(x.AsInteger(), 7);
  EXPECT_EQ(x.Direction(), ParamDirection::Out);
  EXPECT_TRUE(list.Named("obs").IsNull());  // a record without value clears it
  EXPECT_EQ(list.At(2).AsString(), "a");
  EXPECT_EQ(list.At(3).AsString(), "b");
  EXPECT_EQ(list.At(4).AsString(), "out");
}

// An InOut parameter passes both the Out and the In filter, while the InOut filter lets only InOut
// ones through.
TEST(ParamStream, FiltersDropParametersByDirection) {
  RequestParams source;
  Add(source, "a", ParamDirection::In).SetInteger(1);
  Add(source, "b", ParamDirection::Out).SetInteger(2);
  Add(source, "c", ParamDirection::InOut).SetInteger(3);

  std::string outs;
  source.SaveToStream(outs, ParamFilter::Out);
  // The header must announce the two records written, not the three in the list, or a reader would
  // run past the end.
  EXPECT_EQ(At<int32_t>(outs, 8), 2);
  RequestParams reply;
  reply.LoadFromStream(outs, true);
  ASSERT_EQ(reply.Count(), 2);
  EXPECT_EQ(reply.Find("a"), nullptr);

  std::string all;
  source.SaveToStream(all);
  const std::pair<ParamFilter, const char*> filters[] = {
      {ParamFilter::All, "ABC"},
      {ParamFilter::Out, "BC"},
      {ParamFilter::In, "AC"},
      {ParamFilter::InOut, "C"},
  };
  // The list starts with an "a" that the stream updates to direction In. Under Out and InOut it
  // then disappears, so loading with a filter can remove parameters that were there before.
  for (auto [filter, kept] : filters) {
    RequestParams list;
    list.CreateParam("a", "antes");  // an updated parameter is dropped as well
    list.LoadFromStream(all, true, filter);
    std::string names;
    for (const auto& p : list) names += p->Name();
    EXPECT_EQ(names, kept);
  }
}

}  // namespace
}  // namespace orvane::rest
