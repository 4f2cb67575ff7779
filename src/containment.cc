/*
 * Turns the texts of the timeout, ulimit and sandbox options into a Containment, and enforces
 * nothing itself. ReadContainment takes them in that order and stops at the first bad value, whose
 * reader leaves the complete error line in `fault`. An empty text counts as an option not given.
 * After a refusal `out` may be partly filled, so it is of use only when the result is true.
 */
#include "containment.h"

#include <limits.h>
#include <stdlib.h>

#include <cmath>

#include "decimal.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "json_writer.h"
#include "utf8.h"

namespace {

// 31536000 seconds, a year without a leap day; ReadSeconds accepts this value itself and refuses
// more.
constexpr double kYear = 365.0 * 24 * 60 * 60;

// A count: decimal digits, and for `bytes` a K, M, G or T after them
// (powers of 1024). False for anything else, or past 2^63.
bool ReadAmount(std::string_view text, bool bytes, uint64_t* out) {
  uint64_t scale = 1;
  if (bytes && !text.empty()) {
    // Another last character leaves the scale at 1 and is judged by the digit loop, which refuses
    // a letter.
    switch (text.back()) {
      case 'K':
        scale = uint64_t{1} << 10;
        break;
      case 'M':
        scale = uint64_t{1} << 20;
        break;
      case 'G':
        scale = uint64_t{1} << 30;
        break;
      case 'T':
        scale = uint64_t{1} << 40;
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  // Reached by an empty text and by a bare suffix such as "K".
  if (text.empty()) return false;
  uint64_t value = 0;
  constexpr uint64_t kMost = uint64_t{1} << 63;
  for (char c : text) {
    if (!utf8::IsDigit(c)) return false;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so `value` never passes 2^63. After 922337203685477580 a
    // digit 8 gives exactly 2^63 and is taken; with a 9 the bound drops to 922337203685477579 and
    // the text is refused.
    if (value > (kMost - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Divides rather than multiplies, so the check cannot overflow: for T the most is 2^63 / 2^40 =
  // 8388608.
  if (value > kMost / scale) return false;
  *out = value * scale;
  return true;
}

// Reads KEY=VALUE items parted by commas; a repeated key overwrites the earlier amount. One
// trailing comma is harmless, as the text left after it is empty, but an empty item before another
// has the key '' and is refused.
bool ReadLimits(std::string_view text, ResourceLimits* out,
                std::string* fault) {
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    // Without a "=" the whole item is the key and the value is empty, which ReadAmount refuses.
    size_t equals = item.find('=');
    std::string_view key = item.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? "" : item.substr(equals + 1);
    std::optional<uint64_t>* limit = key == "memory"  ? &out->memory
                                     : key == "cpu"   ? &out->cpu
                                     : key == "files" ? &out->files
                                     : key == "fsize" ? &out->fsize
                                     : key == "core"  ? &out->core
                                                      : nullptr;
    if (limit == nullptr) {
      *fault = "argument --ulimit: '" + std::string(key) +
               "' is no limit: memory, cpu, files, fsize or core";
      return false;
    }
    bool bytes = key == "memory" || key == "fsize" || key == "core";
    uint64_t amount;
    // ReadAmount comes first because `amount` is set only when it succeeds. Zero is refused for
    // cpu alone.
    if (!ReadAmount(value, bytes, &amount) || (key == "cpu" && amount == 0)) {
      *fault = "argument --ulimit: " + std::string(key) + " takes " +
               (bytes ? "a number of bytes (K, M, G or T after it: 1024s)"
                : key == "cpu" ? "a positive number of seconds"
                               : "a number") +
               ", not '" + std::string(value) + "'";
      return false;
    }
    *limit = amount;
  }
  return true;
}

// The strings of a policy's path list.
bool ReadPaths(const json::Value& list, std::vector<std::string>* out) {
  if (!list.is_array()) return false;
  for (const json::Value& path : list.array()) {
    if (!path.is_string() || path.text().empty()) return false;
    // Copied, since the parsed values do not outlive ReadSandbox while the policy does.
    out->emplace_back(path.text());
  }
  return true;
}

bool ReadSandbox(std::string_view text, SandboxPolicy* out,
                 std::string* fault) {
  const std::string prefix = "argument --sandbox: ";
  // Declared before `policy`, so that it is destroyed after the value parsed with it.
  Arena arena;
  json::Value policy;
  try {
    policy = json::Parse(text, "the policy", &arena);
  } catch (const Error& e) {
    *fault = prefix + e.message();
    return false;
  }
  if (!policy.is_object()) {
    *fault = prefix + "a policy is a JSON object";
    return false;
  }
  for (const json::Member& member : policy.object()) {
    std::string_view key = member.key;
    const json::Value& value = member.value;
    bool read = true;
    if (key == "network" || key == "exec" || key == "fork") {
      read = value.kind() == json::Value::Kind::kBool;
      if (read) {
        // The conditional below yields the field itself, not its value, so the assignment lands in
        // the policy.
        bool allowed = value.bool_value();
        (key == "network" ? out->network
         : key == "exec"  ? out->exec
                          : out->fork) = allowed;
      }
    } else if (key == "read") {
      // Naming "read" with a list, even an empty one, ends the default of reading everything; null
      // keeps it.
      out->read_everything = value.is_null();
      read = value.is_null() || ReadPaths(value, &out->read);
    } else if (key == "write") {
      read = ReadPaths(value, &out->write);
    } else {
      *fault = prefix + "'" + std::string(key) +
               "' is not in a policy: network, read, write, exec, fork";
      return false;
    }
    if (!read) {
      *fault = prefix + std::string(key) +
               (key == "read" || key == "write"
                    ? " is a list of paths (read: null for everything)"
                    : " is true or false");
      return false;
    }
  }
  return true;
}

// `path` with its links followed, as the kernel's file rules see it; as
// given when it cannot be resolved (the sandbox then refuses it).
std::string Resolved(const std::string& path) {
  // realpath needs room for PATH_MAX bytes when it is handed a buffer.
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

bool ReadSeconds(std::string_view text, double* seconds) {
  if (!decimal::IsNumberText(text)) return false;
  double value = decimal::ParseDouble(text);
  // Written as a negation so that a NaN would fail it too.
  if (!(value > 0) || value > kYear) return false;
  *seconds = value;
  return true;
}

std::string SecondsText(double seconds) {
  std::string text;
  json::AppendNumberText(seconds, &text);
  // "2.0" becomes "2", while "0.5" stays; the size test keeps a bare ".0" from becoming empty.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

bool ReadContainment(const ProcessOptions& options, Containment* out,
                     std::string* fault) {
  if (!options.timeout.empty() &&
      !ReadSeconds(options.timeout, &out->timeout)) {
    *fault =
        "argument --timeout: a time limit is a positive number of "
        "seconds, at most a year, not '" +
        std::string(options.timeout) + "'";
    return false;
  }
  if (!options.ulimit.empty() &&
      !ReadLimits(options.ulimit, &out->limits, fault)) {
    return false;
  }
  if (!options.sandbox.empty()) {
    // Made before reading, so that "{}" still gives a policy, one with the defaults.
    out->sandbox.emplace();
    if (!ReadSandbox(options.sandbox, &*out->sandbox, fault)) return false;
    const SandboxPolicy& policy = *out->sandbox;
    if (!policy.read_everything) {
      out->readable.emplace();
      // Paths it may write are readable as well: read ["/usr"] with write ["/tmp"] lists both.
      // Empty lists leave `readable` set but empty, which differs from unset, meaning no
      // restriction.
      for (const auto* paths : {&policy.read, &policy.write}) {
        for (const std::string& path : *paths) {
          out->readable->push_back(Resolved(path));
        }
      }
    }
  }
  return true;
}
