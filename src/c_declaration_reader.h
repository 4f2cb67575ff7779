#ifndef LIBCALL_C_DECLARATION_READER_H_
#define LIBCALL_C_DECLARATION_READER_H_

// The C declaration reader of c_declaration.h, whose parts its .cc files
// define: c_declaration.cc the outermost declarations, preprocessor lines
// and constants; c_declaration_types.cc the specifiers and the sizes
// of types; c_declaration_records.cc structures, unions and enumerations;
// c_declaration_declarators.cc declarators and parameter lists. For those
// files alone.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c_attribute.h"
#include "c_declared.h"
#include "c_directive.h"
#include "c_expression.h"
#include "c_macros.h"
#include "c_model.h"
#include "c_token.h"
#include "c_type.h"
#include "error.h"

namespace c {

// The alignment of a pointer, of any type.
inline constexpr size_t kPointerAlignment = alignof(void*);

// Arrays of a call's values hold at most this many elements.
inline constexpr size_t kMaxElements = size_t{1} << 20;

// "a structure" or "a union", as messages name one.
inline std::string_view Noun(bool is_union) {
  return is_union ? "a union" : "a structure";
}

// What a declarator adds to the type before it: pointers, then suffixes
// (arrays and parameter lists, the rightmost nearest the base), then what a
// parenthesised declarator inside it adds.
struct Declarator {
  std::string name;
  Token at;  // Where it begins, for messages.
  struct Pointer {
    bool is_const = false;
    bool is_block = false;  // ^, Apple's blocks.
  };
  std::vector<Pointer> pointers;
  struct Suffix {
    bool is_function = false;
    size_t count = 0;
    std::vector<Param> params;
    bool variadic = false;
  };
  std::vector<Suffix> suffixes;
  std::shared_ptr<Declarator> inner;

  TypeRef Apply(TypeRef type) const {
    for (const Pointer& pointer : pointers) {
      auto made = std::make_shared<Type>(*PointerTo(type, pointer.is_const));
      if (pointer.is_block) {
        made->unusable = "a block (^), which has no call meaning here";
      }
      type = made;
    }
    for (auto s = suffixes.rbegin(); s != suffixes.rend(); ++s) {
      auto made = std::make_shared<Type>();
      made->kind = s->is_function ? Type::Kind::kFunction : Type::Kind::kArray;
      made->depth = type->depth + 1;
      for (const Param& param : s->params) {
        made->depth = std::max(made->depth, param.type->depth + 1);
      }
      made->target = type;
      made->count = s->count;
      made->params = s->params;
      made->variadic = s->variadic;
      if (!s->is_function && s->count > kMaxElements) {
        made->unusable = "an array of " + std::to_string(s->count) +
                         " elements, more than " + std::to_string(kMaxElements);
      }
      type = made;
    }
    return inner != nullptr ? inner->Apply(type) : type;
  }
  const std::string& Name() const {
    return inner != nullptr ? inner->Name() : name;
  }
};

// A declaration's specifiers: its base type and what else they say.
struct Specifiers {
  TypeRef type;
  bool is_typedef = false;
  bool is_static = false;
  bool is_inline = false;
  Annotation annotation = Annotation::kNone;
  std::string reads;  // _In_reads_(N)'s parameter, or its count:
  size_t reads_count = 0;
  size_t align = 0;  // _Alignas's, the largest.
  Attributes attributes;
};

// Where specifiers are read, which decides what they may hold.
enum class Context { kDeclaration, kField, kParam, kTypeName };

// Reads one text's declarations in terms of a session's names, for Read.
class Reader : public ExpressionContext {
 public:
  Reader(std::string_view text, Names* names, Completed* completed,
         Layouts* layouts)
      : own_(text),
        in_(&own_),
        names_(names),
        completed_(completed),
        layouts_(layouts) {}

  // The text read whole, and the constants of its macros. Throws Error as
  // Read does.
  Reading ReadAll();

  // ExpressionContext.
  std::optional<Integer> Constant(std::string_view name) override;
  bool AtTypeName(const Tokens& in, size_t ahead) override;
  TypeFacts ReadTypeName(Tokens* in) override;

 private:
  const Token& Peek(size_t ahead = 0) const { return in_->Peek(ahead); }
  const Token& Take() { return in_->Take(); }
  bool Is(std::string_view text, size_t ahead = 0) const {
    return in_->Is(text, ahead);
  }
  bool TakeIf(std::string_view text) { return in_->TakeIf(text); }
  void Expect(std::string_view text) { in_->Expect(text); }
  [[noreturn]] static void Fail(const Token& at, std::string_view expected) {
    Tokens::Fail(at, expected);
  }

  [[noreturn]] static void FailNesting(const Token& at) {
    throw Error(Where(at) + "declarations nest deeper than " +
                std::to_string(kMaxNesting) + " levels");
  }
  // `type`, made by the declarator at `at`, unless it nests too deep.
  static TypeRef Shallow(TypeRef type, const Token& at) {
    if (type->depth > kMaxNesting) FailNesting(at);
    return type;
  }
  // A declarator or a structure read inside another: refused past
  // kMaxNesting, so that reading it cannot exhaust the stack.
  class Nested {
   public:
    Nested(Reader* reader, const Token& at) : reader_(reader) {
      if (++reader_->nesting_ > kMaxNesting) FailNesting(at);
    }
    ~Nested() { --reader_->nesting_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Reader* reader_;
  };

  // The preprocessor lines passed, followed in turn.
  void FollowDirectives();

  // Whether a word may stand in a macro's constant body: a constant's
  // name, a type's or a qualifier's.
  bool KnownWord(std::string_view word) const;

  // The text's macros that are constants, reported and kept in order.
  void ReportMacros();

  // Whether `word` names a type: a scalar's word, struct, union or enum,
  // a header's or the compiler's name, or a typedef.
  bool IsTypeName(std::string_view word) const;
  // Whether the next token begins a parameter's or a field's type.
  bool AtSpecifiers() const;

  // A scalar of the program's `name`, or of a compiler's type word with no
  // type here ("!why"), or a va_list.
  static TypeRef BuiltinType(std::string_view name, std::string_view word);

  // Qualifiers, storage, annotations, attributes and one type: the base of
  // a declaration.
  void ReadSpecifiers(Specifiers* read, Context context);

  // After __typeof__: "(", a type name, ")" (of an expression, no type).
  TypeRef ReadTypeof();

  // A type name alone: specifiers and an abstract declarator.
  TypeRef ReadTypeNameHere();

  // After "_Alignas": "(", an alignment or a type, ")"; the alignment.
  size_t ReadAlignas();

  // After "_In_reads_": "(", a parameter's name or a count of elements,
  // ")", into `read`.
  void ReadReads(Specifiers* read);

  // The size of a value of `type`, written at `at`.
  size_t SizeOf(const TypeRef& type, const Token& at);

  // The alignment of a value of `type`, written at `at`; 0 for void and
  // functions.
  size_t AlignOf(const TypeRef& type, const Token& at);

  // The size and alignment of `record`, as the layouts given lay it out.
  // Throws Error at `at` for one incomplete, of no value, or not laid out.
  std::pair<size_t, size_t> LayoutOf(const TypeRef& record, const Token& at);

  // The tag `tag` of a struct, union or enum (`keyword`), found or made.
  std::shared_ptr<Type> Tagged(std::string_view keyword, const std::string& tag,
                               const Token& at);

  // After "struct" or "union": attributes, a tag, fields and attributes,
  // of which a tag or fields.
  TypeRef ReadStruct(bool is_union);

  // One line of a structure's fields, to its ";": their type, then each
  // field's declarator (none for an unnamed bit field or an anonymous
  // member), bit width and attributes. Sets `unusable` for a field whose
  // layout the reader does not follow.
  void ReadFields(std::vector<Field>* fields, std::string* unusable);

  // Whether `field` is a flexible array: of no size.
  static bool IsFlexible(const Field& field);

  // After a bit field's ":": its width, from 0 to its integer type's; a
  // field declared at `at`.
  void ReadWidth(Field* field, const Token& at);

  // After "enum": attributes, a tag, constants and attributes, of which a
  // tag or constants; the enumeration's integer type, as GCC makes it.
  TypeRef ReadEnum();

  // Defines the enumeration constant `name`, at `at`: once, or again with
  // the same value.
  void DefineConstant(const std::string& name, const Integer& value,
                      const Token& at);

  // A type as messages name it: "a double", "a pointer", "a structure".
  static std::string Described(const Type& type);

  // Attributes and qualifiers inside a declarator, passed over.
  void SkipDeclaratorWords(bool* is_const);

  // Whether a "(" at the next token opens a declarator inside this one,
  // rather than a parameter list.
  bool AtInnerDeclarator() const;

  // A declarator, named or (where `abstract` allows) not.
  Declarator ReadDeclarator(bool abstract);

  // An array's size after "[": its integer constant expression, past
  // kMaxElements as kMaxElements + 1. Throws Error for a negative one.
  size_t ReadArraySize();

  // After "(": the parameters, and the ")".
  void ReadParams(Declarator::Suffix* function);

  // An initializer after "=", passed over to the "," or ";" that ends it.
  void SkipInitializer();

  // Passes `name`, a `kind` of thing, over for `why`.
  void PassOver(const std::string& name, std::string why,
                std::string_view kind);

  // One declaration of the text's outermost level, or an assertion, or an
  // asm statement.
  void ReadExternal();

  Tokens own_;
  Tokens* in_;
  Names* names_;
  Completed* completed_;
  Layouts* layouts_;
  Reading out_;
  Packing packing_;
  bool builtin_ = false;   // In the compiler's own lines (<built-in>).
  std::string main_file_;  // The first line marker's file.
  Macros macros_;
  std::set<std::string, std::less<>> reported_;  // Constants reported.
  Declared declared_{&out_, names_};
  size_t nesting_ = 0;    // Declarators and structures being read.
  size_t in_params_ = 0;  // Parameter lists being read.
  std::vector<std::shared_ptr<Type>>* just_defined_ = nullptr;
};

}  // namespace c

#endif  // LIBCALL_C_DECLARATION_READER_H_
