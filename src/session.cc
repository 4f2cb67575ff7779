#include "session.h"

#include <new>
#include <string>
#include <vector>

#include "answer.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "native_call.h"
#include "request.h"
#include "utf8.h"

namespace {

const json::Value& Member(const json::Value& request, std::string_view key) {
  const json::Value* member = request.Find(key);
  if (member == nullptr) throw Error("'" + std::string(key) + "'");
  return *member;
}

// A path or a symbol name as the bytes the loader takes: lone surrogates
// U+DC80..U+DCFF stand for the bytes 0x80..0xFF, as in text buffers. A NUL
// would cut the name short, so it is refused. Plain ASCII, the usual case,
// is the text itself; other bytes are decoded into `arena`.
std::string_view NameBytes(const json::Value& value, std::string_view key,
                           json::Arena* arena) {
  if (!value.is_string()) throw Error(std::string(key) + " must be a string");
  std::string_view text = value.text();
  bool plain = true;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    plain &= byte != 0 && byte < 0x80;
  }
  if (plain) return text;
  std::string bytes;
  if (!utf8::AppendUnescaped(text, &bytes)) {
    throw Error(std::string(key) +
                " holds a lone surrogate, which stands for no byte");
  }
  if (bytes.find('\0') != std::string::npos) {
    throw Error(std::string(key) + " holds a NUL character");
  }
  return arena->CopyText(bytes);
}

// The state that lives from request to request.
class Session {
 public:
  explicit Session(Channels& channels) : channels_(channels) {}

  int Run() {
    LineReader lines(channels_.in, kMaxRequestLine);
    for (;;) {
      // The answers written so far reached the host only if the channel is
      // still the one set aside. It is confirmed whenever the session is to
      // wait for requests and before it ends, not before every answer: a
      // closed channel fails the next write anyway, and this keeps a system
      // call off each answer.
      if (lines.NeedsInput() && !Confirmed()) return 1;
      std::string_view line;
      LineReader::Status status = lines.Next(&line);
      switch (status) {
        case LineReader::Status::kEnd:
          return Confirmed() ? 0 : 1;
        case LineReader::Status::kFailed:
          return Fail("cannot read requests from standard input");
        case LineReader::Status::kTooLong:
          if (!Deliver(ErrorDocument("the request line is longer than " +
                                     std::to_string(kMaxRequestLine) +
                                     " bytes"))) {
            return 1;
          }
          break;
        case LineReader::Status::kLine:
          if (!Deliver(Serve(line))) return 1;
          break;
      }
    }
  }

 private:
  // The answer to one request line: its response, or its error document.
  std::string Serve(std::string_view line) {
    channels_.owed = &channels_.out;
    arena_.Reset();
    try {
      return Call(reader_.Parse(line, "request", &arena_));
    } catch (const Error& e) {
      return ErrorDocument(e.message());
    } catch (const std::bad_alloc&) {
      return ErrorDocument("out of memory");
    }
  }

  // The same steps, checks and fault order as a one-shot run.
  std::string Call(const json::Value& request) {
    if (!request.is_object()) {
      throw Error(
          "a request must be an object with lib_path, func_name, params and "
          "return_type");
    }
    const json::Value& lib_path = Member(request, "lib_path");
    const json::Value& func_name = Member(request, "func_name");
    const json::Value& params_data = Member(request, "params");
    const json::Value& return_type = Member(request, "return_type");
    void* library = libraries_.Open(NameBytes(lib_path, "lib_path", &arena_));
    void* function =
        libraries_.Find(library, NameBytes(func_name, "func_name", &arena_));
    CountBudget budget;
    ResultSpec result = DecodeResultSpec(return_type, &budget, &arena_);
    std::span<Argument> arguments =
        ConvertParams(params_data, &budget, &arena_);
    RawResult raw = CallFunction(function, result, arguments, &arena_);
    return Answer(raw, result, params_data, arguments, &arena_);
  }

  // Writes one answer; false, with the error document on standard error,
  // when it cannot be delivered.
  bool Deliver(const std::string& answer) {
    bool written = channels_.out.Write(answer);
    channels_.owed = nullptr;
    if (!written) FailToAnswer();
    return written;
  }

  // Whether the answer channel is still the one set aside; false, with the
  // error document on standard error, when it is not.
  bool Confirmed() {
    if (channels_.out.Confirm()) return true;
    FailToAnswer();
    return false;
  }

  void FailToAnswer() {
    std::string message = "cannot write the answer to standard output";
    if (!channels_.out.failure().empty()) {
      message.append(": ").append(channels_.out.failure());
    }
    Fail(message);
  }

  int Fail(std::string_view message) {
    channels_.err.Write(ErrorDocument(message));
    return 1;
  }

  Channels& channels_;
  Libraries libraries_;
  json::Reader reader_;
  json::Arena arena_;
};

}  // namespace

int RunSession(Channels& channels) {
  try {
    return Session(channels).Run();
  } catch (const std::bad_alloc&) {
    channels.err.Write(ErrorDocument("out of memory"));
    return 1;
  }
}
