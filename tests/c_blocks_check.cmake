# The check of tools/include_cycles.py --c-blocks on a table of hand-made
# sources: each bad_* file opens an anonymous namespace inside an extern "C"
# block at the line its case names and must be reported there; no good_*
# file may be named. The files go to a folder of their own under TMPDIR,
# removed afterwards.
#   cmake -DPYTHON=<python> -DTOOL=<include_cycles.py> -P c_blocks_check.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED PYTHON OR NOT DEFINED TOOL)
  message(FATAL_ERROR "usage: cmake -DPYTHON=<python> -DTOOL=<include_cycles.py> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(base "$ENV{TMPDIR}")
else()
  set(base "/tmp")
endif()
string(RANDOM LENGTH 12 tag)
set(dir "${base}/c_blocks_check_${tag}")
file(MAKE_DIRECTORY "${dir}")

set(bad "")
set(good "")
function(add_case name at text)
  file(WRITE "${dir}/${name}" "${text}")
  if(at EQUAL 0)
    set(good ${good} "${name}" PARENT_SCOPE)
  else()
    set(bad ${bad} "${name}:${at}:" PARENT_SCOPE)
  endif()
endfunction()

# Each case: the file, the line of the namespace to report (0: none), the text.
add_case(bad_plain.cpp 3 [=[
extern "C" {
int a(void);
namespace {
int helper() { return 1; }
}
}
]=])
add_case(bad_after_braces.cpp 5 [=[
extern "C" {
void f(void) { if (f) { } }
struct T { int a; };
int g(void) { return '}'; }
namespace {
}
}
]=])
add_case(bad_header_guarded.h 6 [=[
#ifdef __cplusplus
extern "C" {
#endif
#define CLOSE }
struct S { int x; };
namespace {
inline int helper() { return 2; }
}
#ifdef __cplusplus
}
#endif
]=])
add_case(bad_after_cxx_block.cpp 5 [=[
extern "C" {
extern "C++" {
namespace { int mine; }
}
  namespace   { int theirs; }
}
]=])
add_case(bad_inline.cpp 2 [=[
extern "C" { /* one line */ int a;
inline namespace { int b; }
}
]=])
add_case(good_closed_before.cpp 0 [=[
extern "C" {
int f(void);
}  // extern "C"

namespace {
int helper() { return 1; }
}
]=])
add_case(good_cxx_inside.cpp 0 [=[
extern "C" {
extern "C++" {
namespace { int mine; }
}
}
]=])
add_case(good_one_declaration.cpp 0 [=[
extern "C" int f(void);
namespace { int g; }
]=])
add_case(good_only_text.cpp 0 [=[
// extern "C" { namespace {
/* extern "C" {
   namespace { */
const char* a = "extern \"C\" { namespace {";
const char* b = R"x(" extern "C" { namespace { ")x";
#define OPEN extern "C" { \
    namespace {
namespace { int h; }
]=])

# A FIFO under a source's name and as the list a check reads: the tool
# takes regular files only, names the FIFO and does not wait on it (a run
# that waits is ended by the timeout and fails).
execute_process(COMMAND "${PYTHON}" -c "import os, sys; os.mkfifo(sys.argv[1])" "${dir}/fifo_source.h"
                RESULT_VARIABLE fifo_rc)
if(NOT fifo_rc EQUAL 0)
  message(FATAL_ERROR "c_blocks check: cannot make a FIFO in ${dir}")
endif()
execute_process(COMMAND "${PYTHON}" "${TOOL}" --c-blocks "${dir}" TIMEOUT 60
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failed "")
foreach(option --known --folders)
  execute_process(COMMAND "${PYTHON}" "${TOOL}" ${option} "${dir}/fifo_source.h" "${dir}" TIMEOUT 60
                  RESULT_VARIABLE list_rc OUTPUT_VARIABLE list_out ERROR_VARIABLE list_err)
  if(NOT list_rc EQUAL 2 OR NOT list_err MATCHES "fifo_source.h: not a regular file")
    list(APPEND failed "${option} given a FIFO: exit ${list_rc}, ${list_out}${list_err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${dir}")
message(STATUS "${out}${err}")

if(NOT rc EQUAL 1)
  list(APPEND failed "exit status ${rc}, not 1")
endif()
if(NOT err MATCHES "passed over [^\n]*fifo_source.h: not a regular file")
  list(APPEND failed "the FIFO among the sources is not named: ${err}")
endif()
foreach(want IN LISTS bad)
  string(FIND "${out}" "\n${want}" at)
  if(at EQUAL -1 AND NOT out MATCHES "^${want}")
    list(APPEND failed "not reported: ${want}")
  endif()
endforeach()
foreach(name IN LISTS good)
  string(FIND "${out}" "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND failed "reported though fine: ${name}")
  endif()
endforeach()
# The folder is gone now: a check of it reads no file and must not pass.
execute_process(COMMAND "${PYTHON}" "${TOOL}" --c-blocks "${dir}"
                RESULT_VARIABLE gone_rc OUTPUT_VARIABLE gone_out ERROR_VARIABLE gone_err)
if(NOT gone_rc EQUAL 2 OR NOT gone_err MATCHES "is not a folder")
  list(APPEND failed "a folder that is not there: exit ${gone_rc}, ${gone_out}${gone_err}")
endif()
string(REGEX MATCHALL ":[0-9]+: anonymous namespace inside" reports "${out}")
list(LENGTH reports got)
list(LENGTH bad want)
if(NOT got EQUAL want)
  list(APPEND failed "${got} reports for ${want} bad files")
endif()
if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "c_blocks check:\n  ${failed}")
endif()
