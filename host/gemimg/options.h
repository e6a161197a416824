// gemimg's one option parser, for the global options and every command's:
// the conventions people type elsewhere. Long options as "--name", with a
// value as "--name VALUE" or "--name=VALUE"; short ones as "-x", combined
// ("-rf") and with a value joined or apart ("-j4", "-j 4", "-oDIR",
// "-rfo DIR"). Options and operands may come in any order; "--" ends the
// options and "-" alone is an operand (standard input or output). Long
// names are never abbreviated, so a new option cannot change what an old
// command line means.
#pragma once

#include <string>
#include <vector>

struct OptionRow {
  const char* name;      // long name, without the dashes: "output-dir"
  char shortName;        // 'o', or 0 for none
  const char* valueName; // "DIR" for an option that takes a value; null for a flag
  const char* help;      // one line for --help and the manual page
};

struct ParsedArgs {
  struct Option {
    std::string name;  // the long name, whichever way it was given
    std::string value; // "" for a flag
  };
  std::vector<Option> options; // in the order given
  std::vector<std::string> operands;

  bool Has(const std::string& name) const;
  // The value given last (an option given twice takes its later value).
  std::string Value(const std::string& name) const;
};

struct ParseResult {
  bool ok = true;
  std::string error; // the usage message, when not ok
  bool help = false; // -h or --help was seen (before any error too)
};

// Parses args by table. With stopAtOperand the first operand ends the
// options and it and everything after it are operands (for the options
// before a command's name).
ParseResult ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRow>& table,
                      ParsedArgs* parsed, bool stopAtOperand = false);

// "-o, --output-dir DIR", as help lists an option.
std::string OptionFlags(const OptionRow& entry);

// Whole numbers for option values: text that is all digits (a sign
// allowed) and in [low, high].
bool ParseCount(const std::string& text, long low, long high, long* out);

// Prints "gemimg COMMAND: MESSAGE (see gemimg COMMAND --help)" on standard
// error and returns the exit status of bad usage.
int UsageError(const char* command, const std::string& message);
