#include "sandbox.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(LIBCALL_HAVE_SECCOMP)
#include <dlfcn.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/socket.h>
#endif
#endif

// The leak checker of a sanitized build, when it is linked in.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();

namespace {

// "a, b and c".
std::string Listed(const std::vector<std::string_view>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::string CannotRestrict(const std::vector<std::string_view>& what,
                           std::string_view why) {
  return "the sandbox cannot restrict " + Listed(what) +
         " here: " + std::string(why);
}

// What the system-call filter keeps from the code: signals and tracing of
// other processes always (the host above all), and what the policy denies.
std::vector<std::string_view> FilteredThings(const SandboxPolicy& policy) {
  std::vector<std::string_view> things;
  if (!policy.network) things.push_back("the network");
  if (!policy.exec) things.push_back("programs");
  if (!policy.fork) things.push_back("processes");
  things.push_back("signals and tracing");
  return things;
}

#if defined(__linux__)

// Landlock's rights as this program uses them, of the kernel's ABI.
constexpr uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kTruncate = uint64_t{1} << 14;  // ABI 3.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE |
                                 LANDLOCK_ACCESS_FS_READ_FILE |
                                 LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate;

uint64_t WriteRights(int abi) {
  uint64_t rights =
      LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
      LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
      LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
      LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kTruncate;
  return rights;
}

int LandlockAbi() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                     LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// Allows `rights` (of those handled) below `path`; the fault, or empty.
std::string AllowBelow(int ruleset, const std::string& path, uint64_t rights,
                       uint64_t handled) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    return "the sandbox's path '" + path +
           "' cannot be opened: " + std::strerror(errno);
  }
  struct stat status;
  // A file takes a file's rights alone.
  if (fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) {
    rights &= kFileRights;
  }
  struct landlock_path_beneath_attr beneath;
  std::memset(&beneath, 0, sizeof beneath);
  beneath.allowed_access = rights & handled;
  beneath.parent_fd = fd;
  std::string fault;
  if (beneath.allowed_access != 0 &&
      syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH,
              &beneath, 0) != 0) {
    fault = "the sandbox's path '" + path +
            "' cannot be allowed: " + std::strerror(errno);
  }
  close(fd);
  return fault;
}

// Confines the files the process may open from now on; the fault, or
// empty.
std::string ConfineFiles(const SandboxPolicy& policy, int abi) {
  uint64_t write = WriteRights(abi);
  uint64_t handled = write;
  if (!policy.read_everything) handled |= kReadRights;
  if (!policy.exec) handled |= LANDLOCK_ACCESS_FS_EXECUTE;
  struct landlock_ruleset_attr attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.handled_access_fs = handled;
  int ruleset = static_cast<int>(
      syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) {
    return std::string("the sandbox's file rules cannot be made: ") +
           std::strerror(errno);
  }
  std::string fault;
  for (const std::string& path : policy.read) {
    if (fault.empty()) fault = AllowBelow(ruleset, path, kReadRights, handled);
  }
  // What may be written may be read back.
  for (const std::string& path : policy.write) {
    if (fault.empty()) {
      fault = AllowBelow(ruleset, path, write | kReadRights, handled);
    }
  }
  // The place for what is thrown away, which the program itself opens.
  if (fault.empty()) {
    fault = AllowBelow(ruleset, "/dev/null",
                       kReadRights | LANDLOCK_ACCESS_FS_WRITE_FILE, handled);
  }
  if (fault.empty() && syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    fault = std::string("the sandbox's file rules cannot be put in force: ") +
            std::strerror(errno);
  }
  close(ruleset);
  return fault;
}

#if defined(LIBCALL_HAVE_SECCOMP)

// libseccomp's functions, from the library loaded when a sandbox is asked
// for: linked in, its tables would be relocated at every start of the
// program, which most runs never sandbox.
struct Seccomp {
  decltype(&::seccomp_init) init;
  decltype(&::seccomp_attr_set) attr_set;
  decltype(&::seccomp_syscall_resolve_name) resolve_name;
  decltype(&::seccomp_rule_add_array) rule_add_array;
  decltype(&::seccomp_load) load;
  decltype(&::seccomp_release) release;
};
Seccomp seccomp;

// Loads libseccomp (LIBCALL_SECCOMP_LIBRARY, as the build found it);
// false when it cannot be had.
bool LoadSeccomp() {
  void* library = dlopen(LIBCALL_SECCOMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  auto find = [library](auto* function, const char* name) {
    *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(
        dlsym(library, name));
    return *function != nullptr;
  };
  return find(&seccomp.init, "seccomp_init") &&
         find(&seccomp.attr_set, "seccomp_attr_set") &&
         find(&seccomp.resolve_name, "seccomp_syscall_resolve_name") &&
         find(&seccomp.rule_add_array, "seccomp_rule_add_array") &&
         find(&seccomp.load, "seccomp_load") &&
         find(&seccomp.release, "seccomp_release");
}

// Adds to `filter` that `name` fails with `error`, under `conditions`;
// false when it cannot be added. A call this machine does not have
// (fork on arm64) needs no rule.
bool Deny(scmp_filter_ctx filter, const char* name, int error,
          std::initializer_list<scmp_arg_cmp> conditions = {}) {
  int number = seccomp.resolve_name(name);
  if (number == __NR_SCMP_ERROR) return true;
  return seccomp.rule_add_array(filter, SCMP_ACT_ERRNO(error), number,
                                static_cast<unsigned>(conditions.size()),
                                conditions.begin()) == 0;
}

// The first argument compared with `datum` by `op` (for SCMP_CMP_MASKED_EQ,
// `datum` is the mask and `masked` what the masked argument is). A value that
// differs from `datum` in any bit, above the 32 an int argument has too, is not
// `datum`: a filter that allows only `datum` is not passed by a value the
// kernel would cut to it.
scmp_arg_cmp FirstArgument(scmp_compare op, scmp_datum_t datum,
                           scmp_datum_t masked = 0) {
  scmp_arg_cmp compare;
  compare.arg = 0;
  compare.op = op;
  compare.datum_a = datum;
  compare.datum_b = masked;
  return compare;
}

// Filters the system calls of every thread from now on; the fault, or
// empty.
std::string FilterCalls(const SandboxPolicy& policy) {
  scmp_filter_ctx filter = seccomp.init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    return CannotRestrict(FilteredThings(policy),
                          "seccomp filters are not available");
  }
  scmp_arg_cmp others =
      FirstArgument(SCMP_CMP_NE, static_cast<scmp_datum_t>(getpid()));
  bool made = seccomp.attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
              // Signals reach this process alone.
              Deny(filter, "kill", EPERM, {others}) &&
              Deny(filter, "tgkill", EPERM, {others}) &&
              Deny(filter, "rt_sigqueueinfo", EPERM, {others}) &&
              Deny(filter, "rt_tgsigqueueinfo", EPERM, {others}) &&
              Deny(filter, "tkill", EPERM) &&
              Deny(filter, "pidfd_send_signal", EPERM) &&
              // No other process is read, written or traced.
              Deny(filter, "ptrace", EPERM) &&
              Deny(filter, "process_vm_readv", EPERM) &&
              Deny(filter, "process_vm_writev", EPERM) &&
              // The kernel's ring does its operations past the filter.
              Deny(filter, "io_uring_setup", EPERM);
  if (made && !policy.exec) {
    made = Deny(filter, "execve", EACCES) && Deny(filter, "execveat", EACCES);
  }
  if (made && !policy.fork) {
    // Threads are clones that share the process; clone3's flags cannot be
    // seen, so it is made unknown, and the C library falls back to clone.
    made = Deny(filter, "fork", EPERM) && Deny(filter, "vfork", EPERM) &&
           Deny(filter, "clone", EPERM,
                {FirstArgument(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)}) &&
           Deny(filter, "clone3", ENOSYS);
  }
  if (made && !policy.network) {
    // Local sockets stay: they reach no network.
    made =
        Deny(filter, "socket", EACCES, {FirstArgument(SCMP_CMP_NE, AF_UNIX)});
  }
  std::string fault;
  if (!made) {
    fault = "the sandbox's system-call filter cannot be made";
  } else if (int failed = seccomp.load(filter); failed != 0) {
    fault = CannotRestrict(FilteredThings(policy),
                           failed == -EINVAL || failed == -ENOSYS
                               ? "seccomp filters are not available"
                               : std::strerror(-failed));
  }
  seccomp.release(filter);
  return fault;
}

#endif  // LIBCALL_HAVE_SECCOMP

#endif  // __linux__

#if defined(__APPLE__)

extern "C" int sandbox_init(const char* profile, uint64_t flags, char** error);
extern "C" void sandbox_free_error(char* error);

// `text` as a string of the profile's language.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Subpaths(const std::vector<std::string>& paths) {
  std::string any = "(require-any (literal \"/dev/null\")";
  for (const std::string& path : paths)
    any += " (subpath " + Quoted(path) + ")";
  return any + ")";
}

std::string Profile(const SandboxPolicy& policy) {
  std::string profile = "(version 1) (allow default)";
  if (!policy.network) {
    profile += " (deny network* (remote ip)) (deny network* (local ip))";
  }
  if (!policy.exec) profile += " (deny process-exec*)";
  if (!policy.fork) profile += " (deny process-fork)";
  profile += " (deny signal (target others))";
  profile += " (deny file-write* (require-not " + Subpaths(policy.write) + "))";
  if (!policy.read_everything) {
    std::vector<std::string> readable = policy.read;
    readable.insert(readable.end(), policy.write.begin(), policy.write.end());
    profile +=
        " (deny file-read-data (require-not " + Subpaths(readable) + "))";
  }
  return profile;
}

#endif  // __APPLE__

}  // namespace

std::string ApplySandbox(const SandboxPolicy& policy) {
#if defined(__linux__)
  int abi = LandlockAbi();
  if (abi == 0) {
    std::vector<std::string_view> what = {"writes"};
    if (!policy.read_everything) what.insert(what.begin(), "reads");
    return CannotRestrict(what, "Landlock is not available");
  }
#if !defined(LIBCALL_HAVE_SECCOMP)
  return CannotRestrict(FilteredThings(policy),
                        "libcall was built without libseccomp");
#else
  // A sanitized build's leak check at the end stops the process's threads
  // with clone and ptrace, which the filter refuses: it is run now, once,
  // and not again.
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Loaded before the file rules, which may keep its file from being read.
  if (!LoadSeccomp()) {
    return CannotRestrict(FilteredThings(policy),
                          "libseccomp cannot be loaded (install libseccomp2)");
  }
  // Neither engine gives a process more than it had.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("the sandbox cannot be put in force: ") +
           std::strerror(errno);
  }
  std::string fault = ConfineFiles(policy, abi);
  if (fault.empty()) fault = FilterCalls(policy);
  return fault;
#endif
#elif defined(__APPLE__)
  char* error = nullptr;
  if (sandbox_init(Profile(policy).c_str(), 0, &error) != 0) {
    std::string fault = std::string("the sandbox cannot be put in force: ") +
                        (error != nullptr ? error : "no reason given");
    if (error != nullptr) sandbox_free_error(error);
    return fault;
  }
  return "";
#else
  return CannotRestrict({"anything"}, "no sandbox is known on this system");
#endif
}
