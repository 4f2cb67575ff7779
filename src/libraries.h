#ifndef LIBCALL_LIBRARIES_H_
#define LIBCALL_LIBRARIES_H_

// Shared libraries opened by the loader and their symbols looked up, once
// each for a run of many calls; within what a sandbox lets the code read.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Opens `lib_path` as given (RTLD_NOW | RTLD_LOCAL); never closed. With
// `readable` (the absolute paths a sandbox lets the code read, and what is
// below them), a path with a slash outside them is refused before the
// loader is asked. Throws Error naming the library when it is refused.
void* OpenLibrary(std::string_view lib_path,
                  const std::vector<std::string>* readable = nullptr);

// The address of `func_name` in `library`. Throws Error with the loader's
// own text when there is no such symbol.
void* FindFunction(void* library, std::string_view func_name);

// Libraries opened and symbols looked up once each, for a run of many
// calls. A library is one entry, however many spellings of its path reach
// it (the loader tells them apart); the spellings last used are remembered
// too, at most kSpellings of them. Nothing is ever closed.
class Libraries {
 public:
  static constexpr size_t kSpellings = 64;

  // OpenLibrary, remembered by what the loader returned. Throws as
  // OpenLibrary (a refusal is not remembered: the next request tries
  // again).
  void* Open(std::string_view lib_path);
  // From now on, libraries are opened within `readable` (OpenLibrary's),
  // which must outlive this.
  void ReadWithin(const std::vector<std::string>* readable) {
    readable_ = readable;
  }
  // FindFunction, remembered by library and name. Throws as FindFunction.
  void* Find(void* library, std::string_view func_name);
  // Whether `library` (one Open gave) exports `symbol`. Does not throw but
  // std::bad_alloc.
  bool Exports(void* library, std::string_view symbol);

  // How many libraries, and how many spellings of their paths, are kept.
  size_t libraries() const { return functions_.size(); }
  size_t spellings() const { return spellings_.size(); }

 private:
  const std::vector<std::string>* readable_ = nullptr;
  std::map<std::string, void*, std::less<>> spellings_;
  std::map<void*, std::map<std::string, void*, std::less<>>> functions_;
  // The last library and function asked for, which a host that calls one
  // function many times asks for again.
  std::string last_path_;
  void* last_library_ = nullptr;
  void* last_function_library_ = nullptr;
  std::string last_name_;
  void* last_function_ = nullptr;
};

#endif  // LIBCALL_LIBRARIES_H_
