// gemimg's help: --help prints each command's words (commands.h) and --man
// turns the same words into the manual page, so the two never disagree.
#pragma once

#include "gemimg/commands.h"

#include <cstdio>
#include <string>
#include <vector>

void PrintCommandHelp(const CommandInfo& command, std::FILE* out);
// Prints options as an aligned, wrapped list.
void PrintOptionLines(const std::vector<OptionRow>& options, std::FILE* out);
// The manual page, gemimg(1), in roff.
std::string ManualPage();
// The options every command takes (-v, -q, -h), and those that stand
// before a command's name only (--version, --man).
const std::vector<OptionRow>& GlobalOptions();
const std::vector<OptionRow>& LeadingOptions();
