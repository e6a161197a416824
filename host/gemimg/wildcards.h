// Wildcards in the arguments. A Unix shell expands them before gemimg starts;
// cmd on Windows does not, so gemimg.exe does it itself: * and ? cannot be
// part of a Windows file name, so every argument with them, quoted or not
// ("my pics\*.img" must be quoted in cmd), becomes the files it matches, in
// name order. A pattern that matches nothing stays as it is, and opening it
// says so.
#pragma once

#include <string>

#ifdef _WIN32
// Replaces argc and argv with the command line's arguments, expanded.
void ExpandWildcards(int* argc, char*** argv);
// Whether a name is a pattern, never a file's name.
bool IsPattern(const std::string& name);
#else
inline void ExpandWildcards(int*, char***) {}
// A Unix file name may hold * and ?: the shell has expanded what it could.
inline bool IsPattern(const std::string&) { return false; }
#endif
