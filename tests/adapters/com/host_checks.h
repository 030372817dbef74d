// Checks of the encoder module as a COM host sees it: the module is loaded by path and used
// only through its exports and interface slots. The same source builds for Linux (dlopen of
// libZRDTSIEn.so) and for Windows (LoadLibraryW of ZRDTSIEn.dll, run natively or under wine).
#pragma once

// Loads the module at `modulePath`, runs every check, prints each failure and a final
// "N passed, N failed" line to stdout, and returns the number of failed checks (0 = all
// passed; a module that cannot be loaded counts as one failure). The check of the refusal
// of a processor without SSE2 needs the test-only export ZRTestSetSse2Missing (module
// ZRDTSIEn_hooks) and is reported as skipped when the module lacks it.
int RunHostChecks(const char* modulePath);
