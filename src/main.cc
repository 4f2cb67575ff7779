#include <csignal>
#include <cstdio>
#include <vector>

#include "run.h"

namespace {

// Writes through stdio, so that anything the called function left in the
// stdout buffer comes out before the document.
class FileOutput : public Output {
 public:
  explicit FileOutput(FILE* file) : file_(file) {}
  bool Write(std::string_view text) override {
    // A reader that has gone away must end the run with status 1 and an
    // error document, not kill it silently.
    std::signal(SIGPIPE, SIG_IGN);
    size_t written = std::fwrite(text.data(), 1, text.size(), file_);
    return std::fflush(file_) == 0 && written == text.size();
  }

 private:
  FILE* file_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  FileOutput out(stdout);
  FileOutput err(stderr);
  return RunMain(args, out, err);
}
