// The whole run, in-process: the input is the --params text, then a NUL,
// then the --return_type text. The function called ignores its arguments
// and returns zeroed storage, so every descriptor is safe to call with. The
// run must end with status 0 and one response line, or status 1 and one
// error line, each a well-formed JSON object.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "run.h"

namespace {

// The single line of `text` as a JSON object whose first member is `key`.
void CheckDocument(const std::string& text, std::string_view key) {
  if (text.empty() || text.back() != '\n') std::abort();
  std::string_view line(text.data(), text.size() - 1);
  if (line.find('\n') != std::string_view::npos) std::abort();
  Arena arena;
  json::Value document;
  try {
    document = json::Parse(line, "document", &arena);
  } catch (const Error&) {
    std::abort();
  }
  if (!document.is_object() || document.object().empty() ||
      document.object()[0].key != key) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view params = input.substr(0, split);
  std::string_view return_type =
      split == std::string_view::npos ? "" : input.substr(split + 1);
  // Joined by "=", any text is the option's value.
  const std::string params_option = "--params=" + std::string(params);
  const std::string return_option = "--return_type=" + std::string(return_type);
  const std::vector<std::string_view> args = {"--lib_path",  FIXTURE_LIBRARY,
                                              "--func_name", "fuzz_sink",
                                              params_option, return_option};
  StringOutput out, err;
  StringInput in("");
  Channels channels{out, err, in};
  int status = RunMain(args, channels);
  if (status == 0) {
    if (!err.text().empty()) std::abort();
    CheckDocument(out.text(), "result");
  } else if (status == 1) {
    if (!out.text().empty()) std::abort();
    CheckDocument(err.text(), "error");
  } else {
    std::abort();
  }
  return 0;
}
