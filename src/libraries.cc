#include "libraries.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "error.h"
#include "utf8.h"

namespace {

// Whether the loader may read `path` within `readable`: a bare name, which
// the loader searches for, is its to find.
bool Readable(const std::string& path,
              const std::vector<std::string>& readable) {
  if (path.find('/') == std::string::npos) return true;
  char resolved[PATH_MAX];
  // What cannot be resolved, the loader fails to open itself.
  if (realpath(path.c_str(), resolved) == nullptr) return true;
  std::string_view file(resolved);
  for (const std::string& allowed : readable) {
    if (file.starts_with(allowed) &&
        (file.size() == allowed.size() || allowed.ends_with('/') ||
         file[allowed.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

void* OpenLibrary(std::string_view lib_path,
                  const std::vector<std::string>* readable) {
  std::string path(lib_path);  // With its NUL.
  if (readable != nullptr && !Readable(path, *readable)) [[unlikely]] {
    throw Error(utf8::ReplacingInvalid(
        "cannot open library '" + path +
        "': it is outside what the sandbox lets the code read"));
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(utf8::ReplacingInvalid(
        "cannot open library '" + path +
        "': " + (why != nullptr ? why : "unknown loader error")));
  }
  return handle;
}

void* FindFunction(void* library, std::string_view func_name) {
  std::string name(func_name);  // With its NUL.
  // The open succeeded, so no earlier error is pending: dlerror is asked
  // only when the lookup comes back empty.
  void* address = dlsym(library, name.c_str());
  if (address == nullptr) {
    const char* why = dlerror();
    throw Error(utf8::ReplacingInvalid(
        why != nullptr ? why : "symbol '" + name + "' has a null address"));
  }
  return address;
}

void* Libraries::Open(std::string_view lib_path) {
  if (last_library_ != nullptr && lib_path == last_path_) return last_library_;
  auto known = spellings_.find(lib_path);
  if (known != spellings_.end()) {
    last_path_.assign(lib_path);
    return last_library_ = known->second;
  }
  // Opening again what is open costs the loader a search, not a load.
  void* library = OpenLibrary(lib_path, readable_);
  if (spellings_.size() >= kSpellings) spellings_.clear();
  spellings_.emplace(std::string(lib_path), library);
  functions_.try_emplace(library);
  last_path_.assign(lib_path);
  return last_library_ = library;
}

void* Libraries::Find(void* library, std::string_view func_name) {
  if (library == last_function_library_ && func_name == last_name_) {
    return last_function_;
  }
  auto& functions = functions_[library];
  auto known = functions.find(func_name);
  void* function;
  if (known != functions.end()) {
    function = known->second;
  } else {
    function = FindFunction(library, func_name);
    functions.emplace(std::string(func_name), function);
  }
  last_function_library_ = library;
  last_name_.assign(func_name);
  last_function_ = function;
  return function;
}

bool Libraries::Exports(void* library, std::string_view symbol) {
  auto& functions = functions_[library];
  if (functions.find(symbol) != functions.end()) return true;
  std::string name(symbol);  // With its NUL.
  void* address = dlsym(library, name.c_str());
  if (address == nullptr) {
    dlerror();  // Taken, so that no later look-up reads it.
    return false;
  }
  functions.emplace(std::move(name), address);
  return true;
}
