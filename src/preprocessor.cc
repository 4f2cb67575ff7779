/*
 * Runs the C compiler as a child process on a one-line source that includes the header, and
 * returns what the child writes to its standard output. Three pipes carry the child's standard
 * input, output and error. The order of steps matters: after the spawn the parent closes its
 * copies of the child's ends, writes the source and closes that pipe, drains both outputs
 * together, and only then collects the exit status. Faults leave as Error, and the pipes close as
 * the stack unwinds.
 */
#include "preprocessor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "error.h"

extern char** environ;

namespace {

// A preprocessed text larger than this is refused.
constexpr size_t kMaxOutput = size_t{1} << 28;

// A pipe whose ends close with it, neither inherited by children.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    if (pipe(ends) != 0) throw Error("include: cannot make a pipe");
    // The child keeps just the copies that dup2 makes at 0, 1 and 2. Had it inherited the write
    // end of its own input, it would never see that input end.
    for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    for (int end : ends) Close(end);
  }
  // Sets the descriptor to -1, so that the destructor does not close again a number that may since
  // have been reused.
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The compiler's command: CC's words, or cc.
std::vector<std::string> Compiler(bool* from_environment) {
  std::vector<std::string> words;
  const char* cc = std::getenv("CC");
  *from_environment = cc != nullptr && *cc != '\0';
  std::string_view text = *from_environment ? cc : "cc";
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  // A CC of blanks alone yields no words; the fallback keeps words[0] valid for the caller.
  if (words.empty()) words.emplace_back("cc");
  return words;
}

// Whether `program` names a file that may be run: as a path when it has a
// slash, else in a folder of PATH. Looked up before it is started, since
// where a child reports a failed exec by its status alone (qemu-user's
// emulated vfork) a missing compiler looks like one that failed.
bool Runnable(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    // At the last folder `end` is npos, and the oversized length makes substr take the rest. An
    // empty folder means the current one: "/bin::/opt" tries /bin, then ".", then /opt.
    size_t end = folders.find(':', at);
    std::string_view folder = folders.substr(at, end - at);
    std::string file =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" +
        program;
    if (access(file.c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
}

// The first lines of `text`, for a message.
std::string FirstLines(const std::string& text, size_t lines) {
  size_t end = 0;
  for (size_t i = 0; i < lines && end != std::string::npos; ++i) {
    // For "a\nb\nc" and two lines, `end` goes to 1, then 3, giving "a\nb". With fewer lines it
    // becomes npos and the whole text is kept.
    end = text.find('\n', end == 0 ? 0 : end + 1);
  }
  std::string first = text.substr(0, end);
  while (!first.empty() && first.back() == '\n') first.pop_back();
  return first;
}

}  // namespace

std::string Preprocess(
    std::string_view header,
    const std::vector<std::pair<std::string, std::string>>& defines,
    const std::vector<std::string>& flags) {
  if (header.empty() || header.find_first_of("\"\n\r") != std::string::npos) {
    throw Error(
        "include: a header's name holds no quote or line break, and is not "
        "empty");
  }
  bool from_environment = false;
  std::vector<std::string> words = Compiler(&from_environment);
  std::string program = words[0];
  words.insert(words.end(), {"-E", "-dD"});
  words.insert(words.end(), flags.begin(), flags.end());
  for (const auto& [name, value] : defines) {
    words.push_back("-D" + name + "=" + value);
  }
  // Standard input has no file suffix to tell the language, so it is named here.
  words.insert(words.end(), {"-x", "c", "-"});
  // These point into the strings of `words`, which must not change from here until the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.ends[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.ends[1], 2);
  pid_t child = 0;
  // posix_spawnp returns its error number, so a program not found beforehand is given ENOENT and
  // shares the handling below.
  int failed = Runnable(program)
                   ? posix_spawnp(&child, program.c_str(), &actions, nullptr,
                                  argv.data(), environ)
                   : ENOENT;
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    if (failed == ENOENT) {
      throw Error(from_environment
                      ? "include: no C preprocessor: CC names " + program +
                            ", which is not there"
                      : "include: no C preprocessor: install a C compiler, "
                        "or set CC");
    }
    throw Error("include: cannot start " + program + ": " +
                std::strerror(failed));
  }
  Pipe::Close(in.ends[0]);
  Pipe::Close(out.ends[1]);
  Pipe::Close(err.ends[1]);
  // The one line it reads fits the pipe: written whole before reading.
  std::string source = "#include \"" + std::string(header) + "\"\n";
  ssize_t wrote;
  do {
    wrote = write(in.ends[1], source.data(), source.size());
  } while (wrote < 0 && errno == EINTR);
  Pipe::Close(in.ends[1]);
  std::string text, errors;
  // Both are polled at once: read in turn, the child could block on a full error pipe while the
  // parent waits for its output.
  pollfd fds[2] = {{out.ends[0], POLLIN, 0}, {err.ends[0], POLLIN, 0}};
  std::string* into[2] = {&text, &errors};
  bool too_long = false;
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // poll skips a negative descriptor, so -1 marks a finished stream and ends the loop once
        // both have it.
        fds[i].fd = -1;
        continue;
      }
      if (into[i]->size() + got > kMaxOutput) {
        too_long = true;
        fds[i].fd = -1;
        // Nobody reads this stream any more, so a child left alive could block writing to it and
        // waitpid would not return.
        kill(child, SIGKILL);
        continue;
      }
      into[i]->append(buffer, static_cast<size_t>(got));
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the status, which would otherwise report the kill above as a failure by signal.
  if (too_long) {
    throw Error("include: the preprocessed text passes " +
                std::to_string(kMaxOutput >> 20) + " MiB");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string how = WIFEXITED(status)
                          ? "status " + std::to_string(WEXITSTATUS(status))
                          : "signal " + std::to_string(WTERMSIG(status));
    std::string said = FirstLines(errors, 4);
    throw Error("include: the C preprocessor (" + program + ") failed (" + how +
                ")" + (said.empty() ? "" : ": " + said));
  }
  return text;
}
