// DatasetReply: the dataset serialiser. Writes a table's rows as the app's dataset JSON, a plain
// array of row objects (raw mode) or a typed header with positional lines (envelope mode).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/table.hpp"
#include "rest/protocol/enums.hpp"

namespace orvane::rest {

// The tag a dataset's rows go under: the table name in lower case ("rdwtable" for a blank name
// in envelope mode).
std::string DatasetTagName(std::string_view table_name, DataMode mode);

// Writes a dataset's JSON onto `out` as its rows come, part after part: the head from the
// columns, each part's rows (every part with those columns), then the end. The text is the same
// however the rows are cut into parts.
class DatasetJsonWriter {
 public:
  DatasetJsonWriter(std::string& out, std::string tag_name, const std::vector<db::Column>& columns,
                    bool encoded, DataMode mode);
  void Rows(const db::Table& part);
  void Finish();
  // Bytes a row of this dataset takes besides its values (names, separators).
  size_t RowFrame() const { return row_frame_; }

 private:
  std::string& out_;
  std::string tag_name_;
  bool encoded_, envelope_;
  std::vector<int> kinds_;
  std::vector<std::string> names_;
  size_t rows_ = 0;
  size_t row_frame_ = 4;
};

class DatasetReply {
 public:
  void SetMode(DataMode mode) { data_mode_ = mode; }
  DataMode Mode() const { return data_mode_; }
  void SetEncoding(TextEncoding e) { encoding_ = e; }

  // Reads every row of the table under the table name; the text is built once, here. The
  // text starts with `lead` and has room for `tail_room` more bytes, so that a caller who wraps
  // a list of megabytes needs no second copy of it.
  void LoadFromDataset(std::string_view table_name, const db::Table& dataset, bool encoded,
                       DataMode mode, std::string_view lead = {}, size_t tail_room = 0);
  std::string ToJSON() const;
  // The same text, handed over without a copy; the serialiser is empty afterwards.
  std::string TakeJSON();
  bool IsNull() const { return null_; }
  const std::string& TagName() const { return tag_name_; }

 private:
  DataMode data_mode_ = DataMode::Envelope;
  TextEncoding encoding_ = TextEncoding::Utf8;
  bool encoded_ = false;
  bool null_ = true;
  std::string tag_name_ = "TAGJSON";
  std::string text_;  // the whole reply text of the chosen shape
};

}  // namespace orvane::rest
