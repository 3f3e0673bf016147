// Globals the program's start must not write: constant-initialised, they
// are plain data of the executable and a run that never uses them never
// touches their pages (a start-up initialiser writing each costs a page
// fault per page at every start).
#pragma once

// For globals holding standard strings. GCC evaluates their constructor at
// compile time; clang 14 with GCC's library does not, so there the global
// is initialised at start as before.
#if defined(__clang__)
#define FENNREL_CONSTINIT_STRING
#else
#define FENNREL_CONSTINIT_STRING constinit
#endif
