// A batch send's list and journal over any bytes: the list reader, the rows with and without a text
// template, and the journal reader; and the journal's promise that a record it reads is written back as
// one line that reads back the same.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smssend/UBatch.h"
#include "smssend/UBatchCsv.h"
#include "smssend/UBatchJournal.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;

  TCsvTable table;
  if (ReadCsv(bytes, table, error)) {
    Check(!table.Columns.empty());
    for (const TCsvRecord& row : table.Rows) Check(row.RowNumber >= 2);
    // A template with a placeholder of the list's own first column (hit) and literal braces.
    const std::u16string templ = u"Hallo {" + table.Columns[0] + u"}, {{x}} }";
    std::vector<TBatchRow> rows;
    for (const std::optional<std::u16string>& t : {std::optional<std::u16string>(templ), std::optional<std::u16string>()})
      if (PrepareBatchRows(table, t, "49", rows, error)) {
        Check(rows.size() == table.Rows.size());
        for (const TBatchRow& row : rows) Check(!row.Problem.empty() || (!row.Number.empty() && !row.Text.empty()));
      }
  }

  TJournalContent content;
  if (ParseJournal(bytes, content, error)) {
    Check(content.ValidBytes <= size);
    for (const TJournalRecord& r : content.Records) {
      const std::string line = FormatJournalRecord(r);
      Check(line.find('\n') == line.size() - 1);
      TJournalContent back;
      Check(ParseJournal(line, back, error) && back.Records.size() == 1 && !back.DamagedLastLine);
      const TJournalRecord& b = back.Records[0];
      Check(b.Time == r.Time && b.State == r.State && b.RowNumber == r.RowNumber && b.Number == r.Number &&
            b.Text == r.Text);
    }
  }
  return 0;
}
