// Wildcards in the arguments. A Unix shell expands them before gemimg starts;
// cmd on Windows does not, so gemimg.exe does it itself, as the shell would:
// each unquoted argument with * or ? becomes the files it matches, in name
// order, and a pattern that matches nothing, or a quoted one, stays as it is.
#pragma once

#ifdef _WIN32
// Replaces argc and argv with the command line's arguments, expanded.
void ExpandWildcards(int* argc, char*** argv);
#else
inline void ExpandWildcards(int*, char***) {}
#endif
