// The words of gemimg's help: each command's synopsis, description and
// options, registered beside the command. --help prints them and --man turns
// the same words into the manual page, so the two never disagree.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CommandHelp {
  const char* name;
  const char* synopsis;    // lines of "gemimg NAME ..." forms, '\n' between them
  const char* description; // paragraphs, '\n' between them
  const char* options;     // lines of "FLAGS\tTEXT", '\n' between them; may be ""
};

struct HelpEntry {
  explicit HelpEntry(const CommandHelp& help);
};

const CommandHelp* FindHelp(const std::string& name);
void PrintCommandHelp(const CommandHelp& help, std::FILE* out);
// Prints "FLAGS\tTEXT" lines as an aligned, wrapped list.
void PrintOptionLines(const char* options, std::FILE* out);
// True when args ask for help (-h or --help).
bool WantsHelp(const std::vector<std::string>& args);
// The manual page, gemimg(1), in roff.
std::string ManualPage();
// The options every command takes, for gemimg --help.
extern const char* const GlobalOptions;
