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

// How a value is written, which is coarser than its field type. The writer works it out once per
// column and keeps it as an int in kinds_, because this type is local to the source file.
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

// Writes one cell. The null test comes first, so a null is a bare null for every kind, never an
// empty string.
void Value(std::string& out, const db::Table& t, Kind kind, bool encoded, bool envelope, size_t row,
           int col) {
  if (t.IsNull(row, col)) {
    out += "null";
    return;
  }
  const db::Column& c = t.Columns()[static_cast<size_t>(col)];
  switch (kind) {
    case Kind::kInteger:
      AppendInt(out, t.AsInt(row, col));
      break;
    // Envelope mode quotes the number and puts a 'D' where the decimal point goes; raw mode writes
    // a bare JSON number with '.'. Both go through a double, so digits beyond its precision are
    // lost.
    case Kind::kDecimal: {
      Regional r;
      r.decimal_separator = envelope ? 'D' : '.';
      std::string number = FormatRegionalFloat(t.AsFloat(row, col), r);
      if (envelope)
        AppendQuoted(out, number);
      else
        out += number;
      break;
    }
    case Kind::kBinary:
      AppendQuoted(out, Base64Encode(t.Slice(row, col)));
      break;
    // With encoded set, both modes send Base64, but raw mode escapes the text for JSON before
    // encoding it and envelope mode encodes it as it is. Without it, envelope mode still sends
    // memo columns as Base64, and the remaining texts are escaped in place.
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
      // Milliseconds are dropped toward zero, also before 1970: -1500 gives -1, not -2.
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

}  // namespace

// Only envelope mode replaces a blank name. An empty name in raw mode stays empty, which makes the
// writer produce a bare array without an enclosing object.
std::string DatasetTagName(std::string_view table_name, DataMode mode) {
  std::string name(table_name);
  if (mode == DataMode::Envelope && IsBlank(name)) name = "rdwtable";
  return ToLower(name);
}

// Writes the head straight away, so text already in `out` stays in front of it. `out` is held by
// reference and must outlive the writer.
DatasetJsonWriter::DatasetJsonWriter(std::string& out, std::string tag_name,
                                     const std::vector<db::Column>& columns, bool encoded,
                                     DataMode mode)
    : out_(out),
      tag_name_(std::move(tag_name)),
      encoded_(encoded),
      envelope_(mode == DataMode::Envelope) {
  for (const auto& c : columns) {
    kinds_.push_back(static_cast<int>(KindOf(c.type)));
    names_.push_back(LimitToCp1252(c.name));
    // An estimate that only sizes the buffer: a column named "id" adds 22 bytes a row in raw mode,
    // and a column adds 16 in envelope mode whatever its name.
    row_frame_ += (envelope_ ? 4 : names_.back().size() + 8) + 12;
  }
  if (!envelope_) {
    if (!tag_name_.empty()) out_ += "{\"" + tag_name_ + "\": ";
    out_ += '[';
    return;
  }
  out_ += "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"";
  out_ += encoded ? "true" : "false";
  // The tag holds an array of two objects, the column descriptions under "fields" and then the
  // rows under "lines". Finish closes what is opened here, so the two must change together.
  out_ += "\", \"ValueType\":\"ovDataSet\", \"" + tag_name_ + "\":[{\"fields\":[";
  for (size_t c = 0; c < columns.size(); ++c) {
    const db::Column& col = columns[c];
    if (c) out_ += ", ";
    out_ += "{\"Field\":\"" + names_[c] + "\", \"Type\":\"";
    out_ += db::HeaderTypeName(col.type);
    out_ += "\", \"Primary\":\"";
    out_ += col.in_key ? 'S' : 'N';
    out_ += "\", \"Required\":\"";
    out_ += col.required ? 'S' : 'N';
    out_ += "\", \"Size\":";
    AppendInt(out_, col.size);
    out_ += ", \"Precision\":";
    AppendInt(out_, col.precision);
    out_ += ", \"ReadOnly\":\"";
    out_ += col.read_only ? 'S' : 'N';
    out_ += "\", \"Autogeneration\":\"";
    out_ += col.auto_inc ? 'S' : 'N';
    out_ += "\"}";
  }
  out_ += "], \"buildside\":\"D\"}, {\"lines\":[";
}

// The kinds and names come from the constructor's columns, so the part must have the same columns
// in the same order. rows_ runs on across calls and decides both the comma and the line number:
// parts of two and three rows give line0 to line4.
void DatasetJsonWriter::Rows(const db::Table& part) {
  const size_t columns = names_.size();
  for (size_t r = 0; r < part.RowCount(); ++r, ++rows_) {
    if (rows_) out_ += ", ";
    if (!envelope_) {
      out_ += '{';
      for (size_t c = 0; c < columns; ++c) {
        if (c) out_ += ", ";
        AppendQuoted(out_, names_[c]);
        out_ += ": ";
        Value(out_, part, static_cast<Kind>(kinds_[c]), encoded_, envelope_, r,
              static_cast<int>(c));
      }
      out_ += '}';
    } else {
      out_ += "{\"line";
      AppendInt(out_, static_cast<int64_t>(rows_));
      out_ += "\":[";
      for (size_t c = 0; c < columns; ++c) {
        if (c) out_ += ", ";
        Value(out_, part, static_cast<Kind>(kinds_[c]), encoded_, envelope_, r,
              static_cast<int>(c));
      }
      out_ += "]}";
    }
  }
}

// Call it once, after the last part; nothing else closes the brackets. The envelope ending closes
// the lines array, its object, the tag's array and the outer object, in that order.
void DatasetJsonWriter::Finish() {
  if (!envelope_) {
    out_ += ']';
    if (!tag_name_.empty()) out_ += '}';
  } else {
    out_ += "]}]}";
  }
}

void DatasetReply::LoadFromDataset(std::string_view table_name, const db::Table& dataset,
                                   bool encoded, DataMode mode, std::string_view lead,
                                   size_t tail_room) {
  encoded_ = encoded;
  tag_name_ = DatasetTagName(table_name, mode);
  std::string out(lead);
  // Made before the reserve below because RowFrame is known only once the columns have been gone
  // through. The writer refers to the string object, not to its bytes, so the reserve may move
  // them.
  DatasetJsonWriter w(out, tag_name_, dataset.Columns(), encoded, mode);
  // Close to the final size, so that a large list is built without growing (and copying) the
  // buffer: every row repeats the names, texts may grow by a third in Base64.
  out.reserve(256 + lead.size() + tail_room + dataset.RowCount() * w.RowFrame() +
              dataset.DataBytes() / 3 * 4);
  w.Rows(dataset);
  w.Finish();
  text_ = std::move(out);
  data_mode_ = mode;
  null_ = text_.empty();
}

std::string DatasetReply::ToJSON() const {
  return text_;
}

// The tag name and mode stay as they were, and another LoadFromDataset fills the object again.
std::string DatasetReply::TakeJSON() {
  null_ = true;
  return std::move(text_);
}

}  // namespace orvane::rest
