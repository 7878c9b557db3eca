#pragma once

// How the program and `fornalha --check` end, once their application object is done with.

// Ends with exit status `rc`. When a call was left to its thread at its time limit (`leftBehind`), or a database
// thread or a printer worker was abandoned, the libraries those threads may still be inside must not be torn down
// under them: the private ODBC folder is removed, the log and the standard streams are flushed, and the process
// ends at once. Otherwise the translators are released and `rc` is returned, for main to return.
int FinishProgram(int rc, bool leftBehind = false);
