#pragma once

// `fornalha --check`, run in the station's folder: a report on standard output, one line per check marked
// "[ ok ]", "[warn]" or "[FAIL]" with the fix where one is known, and no window (it needs no display). It looks at
// the settings in effect and where each came from, the language file against the built-in texts, the data link
// (never its password), the login and the server, every statement of the catalogue compiled on the server without
// being run, the printer (opened or connected, nothing written) and the sound device. Each check has a time limit,
// so the command never hangs. Exit status 1 when a check failed, 0 otherwise.

// Whether the command line asks for the check.
bool IsStationCheckCommand(int argc, char** argv);

// Runs the check with an application object of its own; the program's exit status.
int RunStationCheck(int& argc, char** argv);
