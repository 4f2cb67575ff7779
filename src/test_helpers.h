#ifndef LIBCALL_TEST_HELPERS_H_
#define LIBCALL_TEST_HELPERS_H_

// Builders of the JSON texts that the tests send: parameter objects, return
// descriptors and the lists around them. Values and names are JSON texts,
// given as they are to be written. And a locale whose decimal point is a
// comma, which a library's initialisation may switch the process to.

#include <clocale>
#include <initializer_list>
#include <string>

// While it lives, the process's locale is one whose decimal point is a
// comma, when one is installed (`name` tells which; null: none is).
class CommaLocale {
 public:
  CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        name_ = name;
        return;
      }
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  const char* name() const { return name_; }

 private:
  std::string previous_;
  const char* name_ = nullptr;
};

namespace test_json {

// A parameter passed by value: {"data_type": TYPE, "is_pointer": false,
// "value": VALUE}.
inline std::string Param(const std::string& type, const std::string& value) {
  return R"({"data_type": ")" + type + R"(", "is_pointer": false, "value": )" +
         value + "}";
}

// A pointer parameter, input only.
inline std::string Pointer(const std::string& type, const std::string& value) {
  return R"({"data_type": ")" + type + R"(", "is_pointer": true, "value": )" +
         value + "}";
}

// A pointer parameter reported after the call under `name` (a JSON text).
inline std::string Out(const std::string& type, const std::string& value,
                       const std::string& name = R"("")") {
  return R"({"data_type": ")" + type + R"(", "is_pointer": true, "value": )" +
         value + R"(, "is_in": false, "name": )" + name + "}";
}

// A pointer parameter whose box holds `count` elements (a JSON text, so
// that tests can give a wrong one), reported under `name`.
inline std::string Counted(const std::string& type, const std::string& count,
                           const std::string& value,
                           const std::string& name = R"("")") {
  return R"({"data_type": ")" + type + R"(", "is_pointer": true, "count": )" +
         count + R"(, "value": )" + value + R"(, "is_in": false, "name": )" +
         name + "}";
}

// A return descriptor.
inline std::string Return(const std::string& type, bool pointer = false) {
  return R"({"data_type": ")" + type + R"(", "is_pointer": )" +
         (pointer ? "true" : "false") + "}";
}

// A char pointer result read as a text.
inline std::string TextReturn() {
  return R"({"data_type": "char", "is_pointer": true, "is_text": true})";
}

// The JSON object of `members`: each a key and its value as JSON text.
inline std::string Object(
    std::initializer_list<std::pair<std::string, std::string>> members) {
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (text.size() > 1) text += ", ";
    text += "\"" + key + "\": " + value;
  }
  return text + "}";
}

// A structure's data_type: {"struct": [FIELD, ...]}.
inline std::string Struct(std::initializer_list<std::string> fields);

// A field of a structure; `type` is a data_type as JSON text (a quoted
// name, or a structure), `count` (when not 0) a fixed array's length.
inline std::string FieldOf(const std::string& name, const std::string& type,
                           int count = 0) {
  std::string field = R"({"name": ")" + name + R"(", "data_type": )" + type;
  if (count != 0) field += R"(, "count": )" + std::to_string(count);
  return field + "}";
}

// The JSON array of `items`, each already JSON text.
inline std::string List(std::initializer_list<std::string> items) {
  std::string text = "[";
  for (const std::string& item : items) {
    if (text.size() > 1) text += ", ";
    text += item;
  }
  return text + "]";
}

inline std::string Struct(std::initializer_list<std::string> fields) {
  return R"({"struct": )" + List(fields) + "}";
}

// A structure of a field of every scalar kind of the table, in its order
// (b, c, uc, s, us, i, ui, l, ul, ll, ull, f, d): the layout where C puts
// the most padding between fields.
inline std::string EveryScalarKind() {
  return Struct({
      FieldOf("b", R"("bool")"),
      FieldOf("c", R"("char")"),
      FieldOf("uc", R"("unsigned char")"),
      FieldOf("s", R"("short")"),
      FieldOf("us", R"("unsigned short")"),
      FieldOf("i", R"("int")"),
      FieldOf("ui", R"("unsigned int")"),
      FieldOf("l", R"("long")"),
      FieldOf("ul", R"("unsigned long")"),
      FieldOf("ll", R"("long long")"),
      FieldOf("ull", R"("unsigned long long")"),
      FieldOf("f", R"("float")"),
      FieldOf("d", R"("double")"),
  });
}

}  // namespace test_json

#endif  // LIBCALL_TEST_HELPERS_H_
