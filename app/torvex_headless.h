// torvex's headless run and its command-line text; the program's entry
// (the host's) hands "--headless" runs here.
#pragma once

// The command-line text the application parses from argv[first..]: the
// arguments joined with blanks, each one holding a blank quoted, a relative
// path of an existing file made absolute. A new text (Heap_free), or null.
char16_t* Torvex_commandText(int argc, char** argv, int first);
// "torvex --headless ...": opens the document, waits until it is displayed
// and returns 0, or 1 with what failed in words (2 for usage).
int Torvex_headlessMain(int argc, char** argv);
