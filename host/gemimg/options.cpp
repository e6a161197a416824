// The option parser.
#include "gemimg/options.h"

#include "gemimg/commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const OptionSpec* ByName(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* ByLetter(const std::vector<OptionSpec>& specs, char letter) {
  for (const OptionSpec& spec : specs) {
    if (spec.shortName && spec.shortName == letter) return &spec;
  }
  return nullptr;
}

bool IsHelp(const OptionSpec& spec) { return std::string(spec.name) == "help"; }

} // namespace

bool ParsedArgs::Has(const std::string& name) const {
  for (const Option& option : options) {
    if (option.name == name) return true;
  }
  return false;
}

std::string ParsedArgs::Value(const std::string& name) const {
  std::string value;
  for (const Option& option : options) {
    if (option.name == name) value = option.value;
  }
  return value;
}

ParseResult ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      ParsedArgs* parsed, bool stopAtOperand) {
  ParseResult result;
  // The first error is the one reported; the scan goes on only to see
  // whether help was asked for, which wins over any error.
  auto failed = [&](const std::string& message) {
    if (result.ok) result.error = message;
    result.ok = false;
  };
  auto take = [&](const OptionSpec& spec, const std::string& value) {
    if (IsHelp(spec)) result.help = true;
    parsed->options.push_back({spec.name, value});
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed->operands.insert(parsed->operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      if (stopAtOperand) {
        parsed->operands.insert(parsed->operands.end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      parsed->operands.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionSpec* spec = ByName(specs, name);
      if (!spec) {
        failed("unknown option '--" + name + "'");
        continue;
      }
      if (!spec->valueName) {
        if (equals != std::string::npos) failed("--" + name + " takes no value");
        else take(*spec, "");
        continue;
      }
      if (equals != std::string::npos) {
        take(*spec, arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        take(*spec, args[++i]);
      } else {
        failed("--" + name + " needs a value (" + spec->valueName + ")");
      }
      continue;
    }
    // One or more short options; one that takes a value takes the rest of
    // the argument, or the next argument when nothing is left.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = ByLetter(specs, arg[k]);
      if (!spec) {
        failed(std::string("unknown option '-") + arg[k] + "'" +
               (arg.size() > 2 ? " (in '" + arg + "')" : std::string()));
        break;
      }
      if (!spec->valueName) {
        take(*spec, "");
        continue;
      }
      if (k + 1 < arg.size()) {
        take(*spec, arg.substr(k + 1));
      } else if (i + 1 < args.size()) {
        take(*spec, args[++i]);
      } else {
        failed(std::string("-") + arg[k] + " needs a value (" + spec->valueName + ")");
      }
      break;
    }
  }
  return result;
}

std::string OptionFlags(const OptionSpec& spec) {
  std::string flags;
  if (spec.shortName) flags = std::string("-") + spec.shortName + ", ";
  flags += std::string("--") + spec.name;
  if (spec.valueName) flags += std::string(" ") + spec.valueName;
  return flags;
}

bool ParseCount(const std::string& text, long low, long high, long* out) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end || errno == ERANGE || v < low || v > high) return false;
  *out = v;
  return true;
}

int UsageError(const char* command, const std::string& message) {
  if (command && *command) {
    std::fprintf(stderr, "gemimg %s: %s (see gemimg %s --help)\n", command, message.c_str(), command);
  } else {
    std::fprintf(stderr, "gemimg: %s (see gemimg --help)\n", message.c_str());
  }
  return ExitUsage;
}
