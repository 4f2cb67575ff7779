/*
 * Builds the help text as one string, made afresh at each call. The usage line comes from kUsage,
 * the constant that also heads a refused command line's text, so the two cannot drift apart; the
 * rest is a fixed literal, split only to let the SYSTEM_LIBM macro supply the path in the example.
 * Nothing here is derived from the code that reads the options, so a change to an option, a
 * limit's name, a sandbox key or an exit status has to be made here by hand as well.
 */
#include "cli_help.h"

// Takes no input and keeps no state, so two calls give equal text; the tests rely on this when
// they compare a help outcome's text with a fresh HelpText(). They also hold each line to 80
// columns unless it starts as the usage line, the "$" command or a {"result" line does, so a new
// line of prose has to be wrapped by hand.
std::string HelpText() {
  // A copy, because kUsage is a view of constant characters and cannot be appended to. It already
  // ends in a newline, so the literal below starts a line of its own, and its seven leading spaces
  // set the second form of the command under the first, past the seven characters of "usage: ".
  std::string text(kUsage);
  // In a raw string, line breaks and indentation are printed as typed, and a closing parenthesis
  // directly followed by a double quote would end it early, as nan(0x1) in double quotes would.
  // SYSTEM_LIBM has to expand to a string literal, since the compiler joins it with its two
  // neighbours; no line break stands on either side of it, so the example stays one command. Its
  // numbers: frexp splits 8 into 0.5 times 2 to the 4th, hence result 0.5 and exp 4.
  text.append(
      R"(       libcall [-h] --session

Calls one function of a shared library and prints the result as one line of
JSON; or, with --session, serves many such calls in one process.

options:
  -h, --help            show this help message and exit
  --lib_path LIB_PATH   the shared library: a path, or a name for the loader
                        to search for
  --func_name FUNC_NAME
                        the exported C function to call
  --params PARAMS       JSON array of parameter objects, one per argument
  --return_type RETURN_TYPE
                        JSON return description, or '' for a void function
  --session             serve requests read from standard input, one a line,
                        instead of one call (with no call's option)
  --timeout SECONDS     end the process when a call (a session's request)
                        runs longer, with an error document (status 3)
  --ulimit LIMITS       memory=BYTES,cpu=SECONDS,files=N,fsize=BYTES,core=BYTES:
                        the process's resource limits, set before anything
                        is loaded
  --sandbox POLICY      JSON {"network": false, "read": [PATH, ...], "write":
                        [PATH, ...], "exec": false, "fork": false}: what the
                        called code may reach, for the process's life
  --channel shm:FD      a session's requests and answers through the shared
                        memory of descriptor FD, which the host laid out

parameter object:
  {"data_type": TYPE, "is_pointer": BOOL, "value": VALUE,
   "is_in": BOOL, "name": ANY}
  With is_pointer true the function gets the address of a box that holds
  VALUE; a box whose is_in is false is reported after the call, under its
  name. A char that is not a pointer is passed as a NUL-terminated UTF-8
  string: the text of VALUE. is_in (default true) and name are optional.
  Extensions: "count": N on a pointer parameter makes its box an array of N
  values (for char, a text buffer of N bytes); "is_variadic": true makes a
  variadic argument (after the fixed ones; float becomes double, small
  integers int).

return description:
  {"data_type": TYPE, "is_pointer": BOOL}
  With is_pointer true one value is read through the returned address. A
  data_type outside the list below is read as a C int, and only then may
  is_pointer be left out. Extensions:
  "is_text": true on a char pointer reads the NUL-terminated text (null for
  a null pointer); "count": N on a pointer reads N values; "errno": true
  reports errno beside the result.

TYPE is one of: void, bool, char, unsigned char, short, unsigned short, int,
  unsigned int, long, unsigned long, long long, unsigned long long, float,
  double. A char is read back as its byte, 0 to 255. Extensions, in
  sessions and structure fields (a one-shot run's parameters and result know
  the fourteen alone): signed char, and int8_t, uint8_t, int16_t, uint16_t,
  int32_t, uint32_t, int64_t, uint64_t, size_t, ssize_t, intptr_t,
  uintptr_t and ptrdiff_t as the LP64 types of their width and sign; long
  double, __int128, unsigned __int128, float _Complex, double _Complex and
  long double _Complex (a complex value is [re, im]); a structure,
  {"struct": [{"name": NAME, "data_type": TYPE, "count": N}, ...]}, whose
  value is an object keyed by field names, or a union, {"union": [...]},
  whose value sets one field; a field's "bits": N makes a bit field, its
  "align": N asks for an alignment, and a record's "pack": N, "packed":
  true and "align": N lay it out as C's pragma and attributes do. In
  sessions a float, double or long double may be an exact text: C's
  hexadecimal form ("0x1.8p+1"), "inf", "-nan", or a NaN with a payload,
  nan(0x1) or snan(0x1) in quotes; "exact": true on a description reads
  floating values so.

output:
  {"result": VALUE, "out_params": [{"name": ANY, "data_type": TYPE,
   "value": VALUE}, ...]} on standard output (out_params only when there
  are outputs), or {"error": MESSAGE} on standard error.

session:
  Each line of standard input is one request, {"lib_path": PATH,
  "func_name": NAME, "params": [...], "return_type": {...} or ""}, meant as
  the four options are. Each gets one line on standard output, in order: the
  response, or the error document. Libraries stay open and what the called
  code keeps lives until the input ends (status 0); an address travels as an
  unsigned long. Callbacks (sessions only): a parameter {"data_type":
  {"function": {"params": [DESC, ...], "return_type": DESC}}, "is_pointer":
  false, "name": NAME} passes a function that, when called, writes
  {"callback": NAME, "args": [...]} and serves the requests that follow
  until {"return": VALUE}, on whichever thread calls it; {"declare":
  {"callback": NAME, "function": {...}}} (or "c": a C prototype) makes one
  that lasts until {"undeclare": NAME}, passed by its name as a callback
  parameter's value; a request sent from inside one's call carries "in":
  its line's id. A request's "tag": N comes back first in its answer.
  Session memory: {"alloc": {"data_type": TYPE,
  "count": N, "value": VALUE}}, {"read": ADDRESS, "as": {...}}, {"write":
  ADDRESS, "as": {...}}, {"free": ADDRESS} and {"layout": TYPE} reach room
  by address; "encoding": "base64" carries counted bytes as base64.
  Declarations: {"declare": {"lib_path": PATH, "func_name": NAME, "params":
  [...], "return_type": ...}}, or {"declare": {"lib_path": PATH, "c": C}}
  with C a prototype (double frexp(double x, int *exp)), answers a handle,
  and {"call": HANDLE, "args": [VALUE, ...]} calls it with its values
  alone. A session is strict: a type name or a member it does not know is
  an error.

exit status:
  0  the function was called and the response written (or help was shown)
  1  a failure after the command line was read: the error document
  2  the command line was refused
  3  a limit ended the process (--timeout, the CPU or file size limit): the
     error document says which

example:
  $ libcall --lib_path )" SYSTEM_LIBM
      R"( --func_name frexp --params '[{"data_type": "double", "is_pointer": false, "value": 8}, {"data_type": "int", "is_pointer": true, "value": 0, "is_in": false, "name": "exp"}]' --return_type '{"data_type": "double", "is_pointer": false}'
  {"result": 0.5, "out_params": [{"name": "exp", "data_type": "int", "value": 4}]}
)");
  // The last line of the literal ends in a newline too, so a caller need not add one.
  return text;
}
