#ifndef LIBCALL_C_MODEL_H_
#define LIBCALL_C_MODEL_H_

// The model of C's types that the declaration reader (c_declaration.h)
// reads a text into: types, fields, parameters, what a text declares,
// defines and passes over, and the names a session keeps.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "c_expression.h"

namespace c {

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Field {
  // Empty for an unnamed bit field, and for an anonymous structure or
  // union whose fields are the outer record's.
  std::string name;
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
  // _In_reads_(N) (an input, as _In_): the parameter N that counts the
  // elements it points at, or (`reads` empty) their number; 0 if unmarked.
  std::string reads;
  size_t reads_count = 0;
};

// Types nest at most this deep (each pointer, array, function and
// structure one level), and so do declarators and structures as written.
inline constexpr size_t kMaxNesting = 64;

struct Type {
  // A union is a kStruct that is_union: whatever holds of a structure holds
  // of it. An enumeration is the kScalar of its integer type.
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
  // Whether a structure is packed (__attribute__((packed))), the alignment
  // asked for it (0 if none), and the #pragma pack in force where its
  // fields are (0 if none): set where its fields are, and meant while it
  // has them.
  bool packed = false;
  size_t align = 0;
  size_t pack = 0;
  std::vector<Param> params;  // A function's,
  bool variadic = false;      // and whether it ends in "...".
  // An enumeration's C name ("enum color"), which is_enum, and its
  // constants once it has them.
  bool is_enum = false;
  std::string enum_name;
  std::vector<std::string> enumerators;
  // The address that a va_list is passed as (a kPointer to void).
  bool is_va_list = false;
  // Why a value of this type means nothing to a call ("_Float128 has no
  // type here"), or of a structure with such a field; empty for others.
  std::string unusable;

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
    kEnum,      // An enumeration with its constants: "enum TAG".
    kTypedef,   // `name` is the typedef's.
  };
  Kind kind;
  std::string name;
  TypeRef type;
  // A function's symbol, where an asm label binds another than its name
  // (`__asm__ ("" "__isoc99_scanf")`); empty otherwise.
  std::string symbol;
};

// A constant a text defines: an enumeration's, or a macro's whose body is
// an integer constant expression.
struct Constant {
  std::string name;
  Integer value;
};

// What a text holds that is no declaration of a call's: its name (empty
// for what has none), what it is ("function", "variable", "type",
// "assertion", "asm") and why it is passed over.
struct PassedOver {
  std::string name;
  std::string why;
  std::string kind;
};

// Another name a macro gives a function the text declares (gmp's
// `#define mpz_init __gmpz_init`).
struct Alias {
  std::string name;
  std::string function;
};

// What a text declares, in its order.
struct Reading {
  std::vector<Declaration> declarations;
  std::vector<Constant> constants;
  std::vector<PassedOver> passed_over;
  std::vector<Alias> aliases;
};

// The field lists of tagged structures, emptied once the last copy of the
// names that hold them goes: a structure that points at itself (`struct
// node { struct node *next; }`) holds itself through them.
class RecordCycles {
 public:
  RecordCycles() = default;
  RecordCycles(const RecordCycles&) = delete;
  RecordCycles& operator=(const RecordCycles&) = delete;
  ~RecordCycles() {
    for (const auto& fields : fields_) {
      if (auto held = fields.lock()) held->clear();
    }
  }
  // Empties `fields` when this goes.
  void Add(const std::shared_ptr<std::vector<Field>>& fields) {
    fields_.push_back(fields);
  }

 private:
  std::vector<std::weak_ptr<std::vector<Field>>> fields_;
};

// The names a session has declared in C: typedefs, the tags of structures,
// unions and enumerations, which share one namespace as in C, and
// constants. Its copies share their types.
struct Names {
  std::map<std::string, TypeRef, std::less<>> typedefs;
  std::map<std::string, TypeRef, std::less<>> tags;  // "point" for
                                                     // struct point.
  std::map<std::string, Integer, std::less<>> constants;
  std::shared_ptr<RecordCycles> cycles = std::make_shared<RecordCycles>();
};

// The size and alignment of complete structures, which sizeof and
// _Alignof in a text ask for: the program's layout of them, which the
// reader's caller has.
class Layouts {
 public:
  virtual ~Layouts() = default;
  // The size and alignment of `record` (a complete structure or union).
  // Throws Error for one that cannot be laid out.
  virtual std::pair<size_t, size_t> Of(const TypeRef& record) = 0;
};

// The field lists of structures that a text completes, declared before it.
using Completed = std::vector<std::shared_ptr<std::vector<Field>>>;

}  // namespace c

#endif  // LIBCALL_C_MODEL_H_
