// Dataset JSON serialisation.
#include "rest/protocol/dataset_json.hpp"

#include <charconv>

#include "rest/protocol/base64.hpp"
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

using db::FieldType;

enum class Kind { kInteger, kDecimal, kBinary, kText, kDate, kBoolean, kOther };

Kind KindOf(FieldType t) {
  switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftShortint:
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
    case FieldType::ftLargeint:
      return Kind::kInteger;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd:
    case FieldType::ftExtended:
    case FieldType::ftSingle:
      return Kind::kDecimal;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
    case FieldType::ftBlob:
    case FieldType::ftGraphic:
    case FieldType::ftOraBlob:
    case FieldType::ftOraClob:
      return Kind::kBinary;
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
    case FieldType::ftWideMemo:
      return Kind::kText;
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return Kind::kDate;
    case FieldType::ftBoolean:
      return Kind::kBoolean;
    default:
      return Kind::kOther;
  }
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  out += s;
  out += '"';
}

// Floor-free truncation toward zero of milliseconds to whole seconds.
int64_t SecondsSince1970(int64_t epoch_ms) {
  return epoch_ms / 1000;
}

struct Writer {
  const db::Table& t;
  bool encoded;
  bool envelope;
  std::vector<Kind> kinds;

  void Value(std::string& out, size_t row, int col) {
    if (t.IsNull(row, col)) {
      out += "null";
      return;
    }
    const db::Column& c = t.Columns()[static_cast<size_t>(col)];
    switch (kinds[static_cast<size_t>(col)]) {
      case Kind::kInteger:
        AppendInt(out, t.AsInt(row, col));
        break;
      case Kind::kDecimal: {
        Regional r;
        r.decimal_separator = envelope ? 'D' : '.';
        std::string number = FloatToStr(t.AsFloat(row, col), r);
        if (envelope)
          AppendQuoted(out, number);
        else
          out += number;
        break;
      }
      case Kind::kBinary:
        AppendQuoted(out, Base64Encode(t.Slice(row, col)));
        break;
      case Kind::kText: {
        std::string_view text = t.Slice(row, col);
        if (encoded)
          AppendQuoted(out, Base64Encode(envelope ? std::string(text) : JsonEscape(text)));
        else if (envelope && db::IsMemoType(c.type))
          AppendQuoted(out, Base64Encode(text));
        else
          AppendQuoted(out, EscapeReplyText(text));
        break;
      }
      case Kind::kDate:
        out += '"';
        AppendInt(out, SecondsSince1970(t.AsEpochMs(row, col)));
        out += '"';
        break;
      case Kind::kBoolean:
        out += t.AsBool(row, col) ? "true" : "false";
        break;
      case Kind::kOther:
        AppendQuoted(out, LimitToCp1252(t.AsText(row, col)));
        break;
    }
  }
};

}  // namespace

void TJSONValue::LoadFromDataset(std::string_view table_name, const db::Table& dataset,
                                 bool encoded, TDataMode mode, std::string_view lead,
                                 size_t tail_room) {
  encoded_ = encoded;
  bool envelope = mode == TDataMode::dmEnvelope;
  std::string name(table_name);
  if (envelope && IsBlank(name)) name = "rdwtable";
  tag_name_ = ToLower(name);

  Writer w{dataset, encoded, envelope, {}};
  const auto& columns = dataset.Columns();
  for (const auto& c : columns) w.kinds.push_back(KindOf(c.type));
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(LimitToCp1252(c.name));

  std::string out;
  const size_t rows = dataset.RowCount();
  // Close to the final size, so that a large list is built without growing (and copying) the
  // buffer: every row repeats the names, texts may grow by a third in Base64.
  size_t per_row = 4;
  for (const auto& n : names) per_row += (envelope ? 4 : n.size() + 8) + 12;
  out.reserve(256 + lead.size() + tail_room + rows * per_row + dataset.DataBytes() / 3 * 4);
  out += lead;
  if (!envelope) {
    if (!tag_name_.empty()) out += "{\"" + tag_name_ + "\": ";
    out += '[';
    for (size_t r = 0; r < rows; ++r) {
      if (r) out += ", ";
      out += '{';
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c) out += ", ";
        AppendQuoted(out, names[c]);
        out += ": ";
        w.Value(out, r, static_cast<int>(c));
      }
      out += '}';
    }
    out += ']';
    if (!tag_name_.empty()) out += '}';
  } else {
    out += "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"";
    out += encoded ? "true" : "false";
    out += "\", \"ValueType\":\"ovDataSet\", \"" + tag_name_ + "\":[{\"fields\":[";
    for (size_t c = 0; c < columns.size(); ++c) {
      const db::Column& col = columns[c];
      if (c) out += ", ";
      out += "{\"Field\":\"" + names[c] + "\", \"Type\":\"";
      out += db::HeaderTypeName(col.type);
      out += "\", \"Primary\":\"";
      out += col.in_key ? 'S' : 'N';
      out += "\", \"Required\":\"";
      out += col.required ? 'S' : 'N';
      out += "\", \"Size\":";
      AppendInt(out, col.size);
      out += ", \"Precision\":";
      AppendInt(out, col.precision);
      out += ", \"ReadOnly\":\"";
      out += col.read_only ? 'S' : 'N';
      out += "\", \"Autogeneration\":\"";
      out += col.auto_inc ? 'S' : 'N';
      out += "\"}";
    }
    out += "], \"buildside\":\"D\"}, {\"lines\":[";
    for (size_t r = 0; r < rows; ++r) {
      if (r) out += ", ";
      out += "{\"line";
      AppendInt(out, static_cast<int64_t>(r));
      out += "\":[";
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c) out += ", ";
        w.Value(out, r, static_cast<int>(c));
      }
      out += "]}";
    }
    out += "]}]}";
  }
  text_ = std::move(out);
  data_mode_ = mode;
  null_ = text_.empty();
}

std::string TJSONValue::ToJSON() const {
  return text_;
}

std::string TJSONValue::TakeJSON() {
  null_ = true;
  return std::move(text_);
}

}  // namespace orvane::rest
