// The option parser.
#include "gemimg/options.h"

#include "gemimg/commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Matches the whole name only. The result points into the table, so it is valid only as long as
// the table is left unchanged.
const OptionRow* ByName(const std::vector<OptionRow>& table, const std::string& name) {
  for (const OptionRow& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

const OptionRow* ByLetter(const std::vector<OptionRow>& table, char letter) {
  for (const OptionRow& entry : table) {
    // Rows without a letter hold 0; testing for that first keeps a zero character in an argument
    // from matching one of them.
    if (entry.shortName && entry.shortName == letter) return &entry;
  }
  return nullptr;
}

bool IsHelp(const OptionRow& entry) { return std::string(entry.name) == "help"; }

} // namespace

bool ParsedArgs::Has(const std::string& name) const {
  for (const Option& option : options) {
    if (option.name == name) return true;
  }
  return false;
}

// An absent option, a flag and an empty value all give "", so Has is what tells whether the option
// was given.
std::string ParsedArgs::Value(const std::string& name) const {
  std::string value;
  for (const Option& option : options) {
    if (option.name == name) value = option.value;
  }
  return value;
}

// Appends to parsed without clearing it, and what was taken before or after an error stays there,
// so the result is to be checked before parsed is used.
ParseResult ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRow>& table,
                      ParsedArgs* parsed, bool stopAtOperand) {
  ParseResult result;
  // The first error is the one reported; the scan goes on only to see
  // whether help was asked for, which wins over any error.
  auto failed = [&](const std::string& message) {
    if (result.ok) result.error = message;
    result.ok = false;
  };
  auto take = [&](const OptionRow& entry, const std::string& value) {
    if (IsHelp(entry)) result.help = true;
    // Stores the table's long name, so "-o" and "--output-dir" are looked up alike by Has and
    // Value.
    parsed->options.push_back({entry.name, value});
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed->operands.insert(parsed->operands.end(), args.begin() + static_cast<long>(i) + 1,
                              args.end());
      break;
    }
    // The length test makes "-" and an empty argument operands, and keeps arg[1] below within the
    // text.
    if (arg.size() < 2 || arg[0] != '-') {
      if (stopAtOperand) {
        parsed->operands.insert(parsed->operands.end(), args.begin() + static_cast<long>(i),
                                args.end());
        break;
      }
      parsed->operands.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // For "--jobs=4" the '=' is at 6, so 4 characters from position 2 give "jobs". Only the
      // first '=' splits: a value may contain more of them.
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionRow* entry = ByName(table, name);
      if (!entry) {
        failed("unknown option '--" + name + "'");
        continue;
      }
      if (!entry->valueName) {
        if (equals != std::string::npos) failed("--" + name + " takes no value");
        else take(*entry, "");
        continue;
      }
      if (equals != std::string::npos) {
        take(*entry, arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--help" or "--"; advancing i
        // keeps the loop from reading it again as an option.
        take(*entry, args[++i]);
      } else {
        failed("--" + name + " needs a value (" + entry->valueName + ")");
      }
      continue;
    }
    // One or more short options; one that takes a value takes the rest of
    // the argument, or the next argument when nothing is left.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionRow* entry = ByLetter(table, arg[k]);
      if (!entry) {
        failed(std::string("unknown option '-") + arg[k] + "'" +
               (arg.size() > 2 ? " (in '" + arg + "')" : std::string()));
        // Whether an unknown letter takes a value cannot be known, so the rest of this argument is
        // not read as options; the scan resumes at the next one.
        break;
      }
      if (!entry->valueName) {
        take(*entry, "");
        continue;
      }
      // With "-rfo DIR", r and f are flags and o is the last letter, so DIR comes from the next
      // argument; with "-oDIR" the rest, "DIR", is the value.
      if (k + 1 < arg.size()) {
        take(*entry, arg.substr(k + 1));
      } else if (i + 1 < args.size()) {
        take(*entry, args[++i]);
      } else {
        failed(std::string("-") + arg[k] + " needs a value (" + entry->valueName + ")");
      }
      break;
    }
  }
  return result;
}

std::string OptionFlags(const OptionRow& entry) {
  std::string flags;
  if (entry.shortName) flags = std::string("-") + entry.shortName + ", ";
  flags += std::string("--") + entry.name;
  if (entry.valueName) flags += std::string(" ") + entry.valueName;
  return flags;
}

bool ParseCount(const std::string& text, long low, long high, long* out) {
  // strtol would skip leading blanks, so the first character is checked here: " 4" is refused.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // A lone sign converts nothing and leaves end at the sign, so it fails here like "4x" does. On
  // failure *out is left untouched.
  if (*end || errno == ERANGE || v < low || v > high) return false;
  *out = v;
  return true;
}

int UsageError(const char* command, const std::string& message) {
  // A null or empty command means the error is in the global options, before any command's name.
  if (command && *command) {
    std::fprintf(stderr, "gemimg %s: %s (see gemimg %s --help)\n", command, message.c_str(),
                 command);
  } else {
    std::fprintf(stderr, "gemimg: %s (see gemimg --help)\n", message.c_str());
  }
  return ExitUsage;
}
