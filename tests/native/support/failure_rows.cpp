/*
 * Turns a table row into what the tests compare and print. The conversion to Report adds the
 * wording MessageText gives for the row's message number, while Is looks at the four numbers
 * alone, so it matches a report whatever its text.
 */
#include "support/failure_rows.h"

std::string MessageText(int32_t messageId) {
  switch (messageId) {
  case 7015: return "Insufficient global memory.";
  case 7016: return "Insufficient local memory.";
  case 7017: return "Unable to load string.";
  case 7018: return "Unable to create dialog box.";
  case 7019: return "Invalid parameter.";
  case 7020: return "Unknown file format.";
  case 7021: return "File reading error.";
  case 7022: return "File writing error.";
  case 7023: return "Unknown file format or file with unsupported characteristics.";
  case 7024: return "The table for multiple entry dialogs is full.";
  case 7025: return "Unable to create color palette.";
  case 7026: return "Unknown data type or file contains unsupported characteristics.";
  default: return "";
  }
}

// Report's own == compares the text too, so rewording a message in MessageText breaks equality
// with a received report even when all four numbers agree.
FailureRow::operator Report() const {
  return Report{moduleCode, routineNumber, siteNumber, messageId, MessageText(messageId)};
}

bool FailureRow::Is(const Report& report) const {
  return report.moduleCode == moduleCode && report.routineNumber == routineNumber &&
         report.siteNumber == siteNumber && report.messageId == messageId;
}

std::ostream& operator<<(std::ostream& out, const FailureRow& row) {
  return out << "(" << row.moduleCode << ", " << row.routineNumber << ", " << row.siteNumber << ", "
             << row.messageId << ")";
}
