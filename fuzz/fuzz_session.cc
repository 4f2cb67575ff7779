// A session, in-process: the input's lines are the params and return_type of
// requests for the fixture's fuzz_sink (which ignores its arguments and
// returns zeroed storage), a NUL between the two; or, after a byte 0x01,
// a whole request line that calls no library and touches no memory (a
// layout, a declaration of types or callbacks, a return). Every request
// must get exactly one answer line, a well-formed JSON object, and the
// session must end with status 0.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string requests;
  size_t lines = 0;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? "" : input.substr(end + 1);
    if (line.starts_with('\x01')) {
      line.remove_prefix(1);
      bool harmless = (line.starts_with(R"({"layout")") ||
                       line.starts_with(R"({"declare")") ||
                       line.starts_with(R"({"undeclare")")) &&
                      line.find("lib_path") == std::string_view::npos &&
                      line.find("\\u") == std::string_view::npos;
      if (harmless) {
        requests.append(line).append("\n");
        ++lines;
      }
      continue;
    }
    size_t split = line.find('\0');
    std::string_view params = line.substr(0, split);
    std::string_view return_type =
        split == std::string_view::npos ? "\"\"" : line.substr(split + 1);
    requests.append(R"({"lib_path": ")" FIXTURE_LIBRARY
                    R"(", "func_name": "fuzz_sink", "params": )");
    requests.append(params).append(R"(, "return_type": )");
    requests.append(return_type).append("}\n");
    ++lines;
  }
  StringOutput out, err;
  StringInput in(requests, 777);
  Channels channels{out, err, in};
  if (RunSession(channels) != 0 || !err.text().empty()) std::abort();
  std::string_view answers = out.text();
  size_t answered = 0;
  json::Reader reader;
  Arena arena;
  while (!answers.empty()) {
    size_t end = answers.find('\n');
    if (end == std::string_view::npos) std::abort();
    try {
      if (!reader.Parse(answers.substr(0, end), "answer", &arena).is_object()) {
        std::abort();
      }
    } catch (const Error&) {
      std::abort();
    }
    answers.remove_prefix(end + 1);
    ++answered;
  }
  if (answered != lines) std::abort();
  return 0;
}
