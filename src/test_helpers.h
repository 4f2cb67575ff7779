#ifndef LIBCALL_TEST_HELPERS_H_
#define LIBCALL_TEST_HELPERS_H_

// Builders of the JSON texts that the tests send: parameter objects, return
// descriptors and the lists around them. Values and names are JSON texts,
// given as they are to be written.

#include <initializer_list>
#include <string>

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

// The JSON array of `items`, each already JSON text.
inline std::string List(std::initializer_list<std::string> items) {
  std::string text = "[";
  for (const std::string& item : items) {
    if (text.size() > 1) text += ", ";
    text += item;
  }
  return text + "]";
}

}  // namespace test_json

#endif  // LIBCALL_TEST_HELPERS_H_
