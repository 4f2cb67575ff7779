#ifndef LIBCALL_C_DECLARATION_H_
#define LIBCALL_C_DECLARATION_H_

// C declarations as a session's host writes them: function prototypes,
// structures, unions and typedefs, read by a small recursive-descent reader
// (no preprocessor; integer constants alone in array sizes, bit widths and
// alignments) into a model of their types. What the model means to a call
// is c_description's.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace c {

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Field {
  std::string name;  // Empty for an unnamed bit field.
  TypeRef type;
  bool is_bit_field = false;
  size_t bits = 0;   // A bit field's width, which may be 0.
  size_t align = 0;  // The alignment asked for (_Alignas, aligned); 0 if none.
};

// How a pointer parameter is marked: _In_ (read only), _Out_ (written
// only), _Inout_ (read and written), or not.
enum class Annotation { kNone, kIn, kOut, kInout };

struct Param {
  std::string name;  // Empty when the prototype gives none.
  TypeRef type;
  Annotation annotation = Annotation::kNone;
};

// Types nest at most this deep (each pointer, array, function and
// structure one level), and so do declarators and structures as written.
inline constexpr size_t kMaxNesting = 64;

struct Type {
  // A union is a kStruct that is_union: whatever holds of a structure holds
  // of it.
  enum class Kind { kVoid, kScalar, kStruct, kPointer, kArray, kFunction };
  Kind kind = Kind::kVoid;
  bool is_const = false;
  size_t depth = 1;  // Its levels: 1, and those of what it is made of.
  // A scalar's name as the program knows it ("unsigned long", "int32_t");
  // a structure's as C names it ("struct point", "union value"), or its
  // typedef's name when it has no tag.
  std::string name;
  TypeRef target;    // A pointer's, an array's element, a function's result.
  size_t count = 0;  // An array's elements; 0 when unsized ([]).
  // A structure's fields, shared by every use of it so that a structure
  // declared before its fields are known has them once they are; empty
  // while it is incomplete.
  std::shared_ptr<std::vector<Field>> fields;
  bool is_union = false;
  // Whether a structure is packed (__attribute__((packed))), and the
  // alignment asked for it, 0 if none: set where its fields are, and meant
  // while it has them.
  bool packed = false;
  size_t align = 0;
  std::vector<Param> params;  // A function's,
  bool variadic = false;      // and whether it ends in "...".

  bool is_complete_struct() const {
    return kind == Kind::kStruct && fields != nullptr && !fields->empty();
  }
};

// One thing a text declares.
struct Declaration {
  enum class Kind {
    kFunction,  // A prototype: `name` is the function's.
    kStruct,    // A structure or union with its fields: `name` is
                // "struct TAG" or "union TAG".
    kTypedef,   // `name` is the typedef's.
  };
  Kind kind;
  std::string name;
  TypeRef type;
};

// The names a session has declared in C: typedefs, and the tags of
// structures and unions, which share one namespace as in C.
struct Names {
  std::map<std::string, TypeRef, std::less<>> typedefs;
  std::map<std::string, TypeRef, std::less<>> tags;  // "point" for
                                                     // struct point.
};

// The field lists of structures that a text completes, declared before it.
using Completed = std::vector<std::shared_ptr<std::vector<Field>>>;

// Reads the C declarations of `text` in terms of `names`, to which the
// typedefs and tags it declares are added. Structures of `names` declared
// before and completed by the text are listed in `completed` (when given):
// a caller that discards the reading for a fault of its own must empty
// their field lists again. Throws Error ("c: LINE:COLUMN: expected a type,
// found \"doubel\"") where the text is no declaration this reader knows, with
// those structures incomplete again; `names` may then hold some of the text's.
std::vector<Declaration> Read(std::string_view text, Names* names,
                              Completed* completed = nullptr);

}  // namespace c

#endif  // LIBCALL_C_DECLARATION_H_
