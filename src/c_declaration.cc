#include "c_declaration.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "c_attribute.h"
#include "c_scalar.h"
#include "c_token.h"
#include "error.h"

namespace c {
namespace {

// The alignment of a pointer, of any type.
constexpr size_t kPointerAlignment = alignof(void*);

// "a structure" or "a union", as messages name one.
std::string_view Noun(bool is_union) {
  return is_union ? "a union" : "a structure";
}

TypeRef Scalar(std::string name) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kScalar;
  type->name = std::move(name);
  return type;
}

TypeRef WithConst(const TypeRef& type, bool is_const) {
  if (!is_const || type->is_const) return type;
  auto copy = std::make_shared<Type>(*type);
  copy->is_const = true;
  return copy;
}

TypeRef PointerTo(TypeRef target, bool is_const) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kPointer;
  type->depth = target->depth + 1;
  type->target = std::move(target);
  type->is_const = is_const;
  return type;
}

// What a declarator adds to the type before it: pointers, then suffixes
// (arrays and parameter lists, the rightmost nearest the base), then what a
// parenthesised declarator inside it adds.
struct Declarator {
  std::string name;
  Token at;                    // Where it begins, for messages.
  std::vector<bool> pointers;  // Each pointer, const or not.
  struct Suffix {
    bool is_function = false;
    size_t count = 0;
    std::vector<Param> params;
    bool variadic = false;
  };
  std::vector<Suffix> suffixes;
  std::shared_ptr<Declarator> inner;

  TypeRef Apply(TypeRef type) const {
    for (bool is_const : pointers) type = PointerTo(type, is_const);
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
      type = made;
    }
    return inner != nullptr ? inner->Apply(type) : type;
  }
  const std::string& Name() const {
    return inner != nullptr ? inner->Name() : name;
  }
};

class Reader {
 public:
  Reader(std::string_view text, Names* names, Completed* completed)
      : in_(text), names_(names), completed_(completed) {}

  std::vector<Declaration> ReadAll() {
    std::vector<Declaration> declarations;
    while (Peek().kind != Token::Kind::kEnd) ReadDeclaration(&declarations);
    if (declarations.empty()) Fail(Peek(), "a declaration");
    return declarations;
  }

 private:
  const Token& Peek(size_t ahead = 0) const { return in_.Peek(ahead); }
  const Token& Take() { return in_.Take(); }
  bool Is(std::string_view text, size_t ahead = 0) const {
    return in_.Is(text, ahead);
  }
  bool TakeIf(std::string_view text) { return in_.TakeIf(text); }
  void Expect(std::string_view text) { in_.Expect(text); }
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

  static bool IsQualifier(std::string_view word) {
    return word == "const" || word == "volatile" || word == "restrict" ||
           word == "__restrict";
  }
  bool IsTypeName(std::string_view word) const {
    if (IsScalarWord(word) || word == "struct" || word == "union") {
      return true;
    }
    return !HeaderTypeName(word).empty() || names_->typedefs.count(word) != 0;
  }
  // Words that are no declarator's name, though no type's either.
  static bool IsReserved(std::string_view word) {
    return word == "__attribute__" || word == "_Alignas" || word == "alignas";
  }
  // Whether the next token begins a parameter's or a field's type.
  bool AtSpecifiers() const {
    const Token& token = Peek();
    if (token.kind != Token::Kind::kWord) return false;
    return IsQualifier(token.text) || IsTypeName(token.text) ||
           token.text == "_In_" || token.text == "_Out_" ||
           token.text == "_Inout_" || token.text == "_Alignas" ||
           token.text == "alignas";
  }

  // Qualifiers, an annotation and one type: the base of a declaration. A
  // field's may hold _Alignas, whose largest alignment goes to `align`.
  TypeRef ReadSpecifiers(Annotation* annotation, bool* is_typedef,
                         size_t* align = nullptr) {
    bool is_const = false;
    TypeRef base;
    std::vector<std::string_view> words;  // Of a scalar type.
    Token first = Peek();
    for (;;) {
      const Token& token = Peek();
      if (token.kind != Token::Kind::kWord) break;
      std::string_view word = token.text;
      if (IsQualifier(word)) {
        is_const |= word == "const";
      } else if (word == "extern" || word == "static" || word == "inline") {
      } else if (word == "typedef" && is_typedef != nullptr) {
        *is_typedef = true;
      } else if ((word == "_In_" || word == "_Out_" || word == "_Inout_") &&
                 annotation != nullptr) {
        *annotation = word == "_In_"    ? Annotation::kIn
                      : word == "_Out_" ? Annotation::kOut
                                        : Annotation::kInout;
      } else if (word == "_Alignas" || word == "alignas") {
        if (align == nullptr) {
          throw Error(Where(token) + std::string(word) +
                      " aligns a structure's field, and nothing else here");
        }
        Take();
        *align = std::max(*align, ReadAlignas());
        continue;
      } else if (base == nullptr && words.empty() &&
                 (word == "struct" || word == "union")) {
        Take();
        base = ReadStruct(word == "union");
        continue;
      } else if (base == nullptr && IsScalarWord(word)) {
        words.push_back(word);
      } else if (base == nullptr && words.empty() && IsTypeName(word)) {
        std::string_view header = HeaderTypeName(word);
        base = !header.empty() ? Scalar(std::string(header))
                               : names_->typedefs.find(word)->second;
      } else {
        break;
      }
      Take();
    }
    if (!words.empty()) {
      std::string name = ScalarOf(words, first);
      if (name == "void") {
        auto type = std::make_shared<Type>();
        type->kind = Type::Kind::kVoid;
        base = type;
      } else {
        base = Scalar(std::move(name));
      }
    }
    if (base == nullptr) Fail(Peek(), "a type");
    return WithConst(base, is_const);
  }

  // After "_Alignas": "(", an alignment or a type, ")"; the alignment.
  size_t ReadAlignas() {
    Expect("(");
    size_t align = 0;
    if (Peek().kind == Token::Kind::kNumber) {
      align = ReadAlignment(&in_);
    } else if (AtSpecifiers()) {
      Token at = Peek();
      TypeRef base = ReadSpecifiers(nullptr, nullptr);
      Declarator declarator = ReadDeclarator(true);
      if (!declarator.Name().empty()) Fail(declarator.at, "a type alone");
      align = AlignmentOf(Shallow(declarator.Apply(base), at), at);
    } else {
      Fail(Peek(), "an alignment or a type");
    }
    Expect(")");
    return align;
  }

  // The alignment of a value of `type`, written at `at`.
  static size_t AlignmentOf(const TypeRef& type, const Token& at) {
    switch (type->kind) {
      case Type::Kind::kScalar:
        return ScalarAlignment(type->name);
      case Type::Kind::kPointer:
        return kPointerAlignment;
      case Type::Kind::kArray:
        return AlignmentOf(type->target, at);
      case Type::Kind::kStruct:
        throw Error(Where(at) + "_Alignas takes " +
                    std::string(Noun(type->is_union)) +
                    "'s alignment as a number, not its type");
      default:
        throw Error(Where(at) + "_Alignas takes a type with values");
    }
  }

  // After "struct" or "union": attributes, a tag, fields and attributes,
  // of which a tag or fields.
  TypeRef ReadStruct(bool is_union) {
    Nested nested(this, Peek());
    std::string_view keyword = is_union ? "union" : "struct";
    Attributes before = ReadAttributes(&in_, false);
    std::string tag;
    Token tag_at = Peek();
    if (Peek().kind == Token::Kind::kWord) tag = Take().text;
    std::shared_ptr<Type> type;
    if (!tag.empty()) {
      auto known = names_->tags.find(tag);
      if (known != names_->tags.end()) {
        // struct, union (and enum) tags share one namespace.
        if (known->second->is_union != is_union) {
          throw Error(Where(tag_at) + "the tag " + tag + " names " +
                      known->second->name + ", not " +
                      std::string(Noun(is_union)));
        }
        type = std::const_pointer_cast<Type>(known->second);
      } else {
        type = std::make_shared<Type>();
        type->kind = Type::Kind::kStruct;
        type->is_union = is_union;
        type->name = std::string(keyword) + " " + tag;
        type->fields = std::make_shared<std::vector<Field>>();
        names_->tags.emplace(tag, type);
      }
      if (AttributesBeforeBody(in_)) {
        throw Error(Where(Peek()) + "attributes go after " +
                    std::string(keyword) + " or after " +
                    std::string(is_union ? "the union's" : "the structure's") +
                    " closing brace, not after its tag");
      }
    }
    if (!Is("{")) {
      if (type == nullptr) {
        Fail(Peek(), std::string(is_union ? "a union's" : "a structure's") +
                         " tag or its fields");
      }
      if (before.packed || before.align != 0) {
        Fail(Peek(), std::string(is_union ? "a union's" : "a structure's") +
                         " fields after its attributes");
      }
      return type;
    }
    const Token& open = Take();
    if (in_params_ > 0) {
      throw Error(Where(open) + std::string(Noun(is_union)) +
                  " is declared before the prototype whose parameters use "
                  "it, not in them");
    }
    if (type == nullptr) {
      type = std::make_shared<Type>();
      type->kind = Type::Kind::kStruct;
      type->is_union = is_union;
      type->fields = std::make_shared<std::vector<Field>>();
    } else if (!type->fields->empty()) {
      throw Error(Where(open) + type->name + " has its fields already");
    }
    std::vector<Field> fields;
    bool named = false;
    while (!TakeIf("}")) ReadFields(&fields, &named);
    if (fields.empty()) {
      Fail(open, std::string(Noun(is_union)) + " with a field");
    }
    if (!named) {
      Fail(open, std::string(Noun(is_union)) + " with a named field");
    }
    Attributes after = ReadAttributes(&in_, false);
    if (just_defined_ != nullptr) just_defined_->push_back(type);
    for (const Field& field : fields) {
      type->depth = std::max(type->depth, field.type->depth + 1);
    }
    Shallow(type, open);
    type->packed = before.packed || after.packed;
    type->align = std::max(before.align, after.align);
    // Every use of the structure sees its fields, those of the session's
    // names too: listed, so that a reading discarded can take them back.
    completed_->push_back(type->fields);
    *type->fields = std::move(fields);
    return type;
  }

  // One line of a structure's fields, to its ";": their type, then each
  // field's declarator (none for an unnamed bit field), bit width and
  // attributes. `named` is set when one has a name.
  void ReadFields(std::vector<Field>* fields, bool* named) {
    size_t align = 0;
    TypeRef base = ReadSpecifiers(nullptr, nullptr, &align);
    do {
      Field field;
      field.align = align;
      Token at = Peek();
      if (Is(":")) {
        field.type = base;
      } else {
        Declarator declarator = ReadDeclarator(false);
        if (declarator.Name().empty()) Fail(declarator.at, "a field's name");
        field.name = declarator.Name();
        field.type = Shallow(declarator.Apply(base), declarator.at);
        if (field.type->kind == Type::Kind::kFunction ||
            field.type->kind == Type::Kind::kVoid) {
          Fail(declarator.at, "a field of a type with values");
        }
      }
      if (TakeIf(":")) ReadWidth(&field, at);
      field.align = std::max(field.align, ReadAttributes(&in_, true).align);
      *named |= !field.name.empty();
      fields->push_back(std::move(field));
    } while (TakeIf(","));
    Expect(";");
  }

  // After a bit field's ":": its width, from 0 to its integer type's; a
  // field declared at `at`.
  void ReadWidth(Field* field, const Token& at) {
    const Type& type = *field->type;
    size_t width =
        type.kind == Type::Kind::kScalar ? IntegerWidth(type.name) : 0;
    std::string which =
        field->name.empty() ? "a bit field" : "bit field " + field->name;
    if (width == 0) {
      throw Error(Where(at) + which + " is " + Described(type) +
                  ", not an integer");
    }
    if (field->align != 0) {
      throw Error(Where(at) + "C allows no _Alignas on " + which);
    }
    const Token& token = Take();
    std::optional<size_t> bits = DecimalValue(token, width);
    if (!bits) {
      Fail(token, "a bit field's width, a decimal integer from 0 to " +
                      std::to_string(width));
    }
    if (*bits == 0 && !field->name.empty()) {
      throw Error(Where(token) + which +
                  " has a width of 0, which only an unnamed bit field may "
                  "have");
    }
    field->is_bit_field = true;
    field->bits = *bits;
  }

  // A type as messages name it: "a double", "a pointer", "a structure".
  static std::string Described(const Type& type) {
    switch (type.kind) {
      case Type::Kind::kScalar:
        return "a " + type.name;
      case Type::Kind::kStruct:
        return std::string(Noun(type.is_union));
      case Type::Kind::kPointer:
        return "a pointer";
      case Type::Kind::kArray:
        return "an array";
      case Type::Kind::kFunction:
        return "a function";
      default:
        return "void";
    }
  }

  // A declarator, named or (where `abstract` allows) not.
  Declarator ReadDeclarator(bool abstract) {
    Nested nested(this, Peek());
    Declarator declarator;
    declarator.at = Peek();
    while (TakeIf("*")) {
      bool is_const = false;
      while (Peek().kind == Token::Kind::kWord && IsQualifier(Peek().text)) {
        is_const |= Take().text == "const";
      }
      declarator.pointers.push_back(is_const);
      if (declarator.pointers.size() > kMaxNesting) FailNesting(declarator.at);
    }
    if (Is("(") && (Is("*", 1) || Is("(", 1))) {
      Take();
      declarator.inner = std::make_shared<Declarator>(ReadDeclarator(abstract));
      Expect(")");
    } else if (Peek().kind == Token::Kind::kWord && !IsTypeName(Peek().text) &&
               !IsReserved(Peek().text)) {
      declarator.name = Take().text;
    } else if (!abstract) {
      Fail(Peek(), "a name");
    }
    for (;;) {
      if (TakeIf("[")) {
        Declarator::Suffix array;
        if (!Is("]")) array.count = ReadArraySize();
        Expect("]");
        declarator.suffixes.push_back(std::move(array));
        if (declarator.suffixes.size() > kMaxNesting) {
          FailNesting(declarator.at);
        }
      } else if (TakeIf("(")) {
        Declarator::Suffix function;
        function.is_function = true;
        ++in_params_;
        ReadParams(&function);
        --in_params_;
        declarator.suffixes.push_back(std::move(function));
        if (declarator.suffixes.size() > kMaxNesting) {
          FailNesting(declarator.at);
        }
      } else {
        break;
      }
    }
    return declarator;
  }

  size_t ReadArraySize() {
    const Token& token = Take();
    std::optional<size_t> count = DecimalValue(token, size_t{1} << 20);
    if (!count || *count == 0) {
      Fail(token, "an array size, a decimal integer from 1 to 1048576");
    }
    return *count;
  }

  // After "(": the parameters, and the ")".
  void ReadParams(Declarator::Suffix* function) {
    if (Is("void") && Is(")", 1)) {
      Take();
      Take();
      return;
    }
    if (TakeIf(")")) return;  // Unspecified in C: taken as none.
    do {
      if (TakeIf("...")) {
        if (function->params.empty()) Fail(Peek(), "a fixed parameter first");
        function->variadic = true;
        break;
      }
      if (!AtSpecifiers()) Fail(Peek(), "a type");
      Param param;
      TypeRef base = ReadSpecifiers(&param.annotation, nullptr);
      Declarator declarator = ReadDeclarator(true);
      param.name = declarator.Name();
      param.type = Shallow(declarator.Apply(base), declarator.at);
      if (param.type->kind == Type::Kind::kVoid)
        Fail(declarator.at, "a type with values");
      if (param.type->kind == Type::Kind::kFunction) {
        // A function as a parameter is a pointer to it, as in C.
        param.type = Shallow(PointerTo(param.type, false), declarator.at);
      }
      function->params.push_back(std::move(param));
    } while (TakeIf(","));
    Expect(")");
  }

  void ReadDeclaration(std::vector<Declaration>* out) {
    bool is_typedef = false;
    std::vector<std::shared_ptr<Type>> defined;
    just_defined_ = &defined;
    TypeRef base = ReadSpecifiers(nullptr, &is_typedef);
    just_defined_ = nullptr;
    for (const auto& type : defined) {
      if (!type->name.empty()) {
        out->push_back({Declaration::Kind::kStruct, type->name, type});
      }
    }
    if (TakeIf(";")) {
      if (is_typedef) Fail(Peek(), "a typedef's name");
      if (base->kind != Type::Kind::kStruct) Fail(Peek(), "a name");
      return;
    }
    do {
      Declarator declarator = ReadDeclarator(false);
      TypeRef type = Shallow(declarator.Apply(base), declarator.at);
      const std::string& name = declarator.Name();
      if (is_typedef) {
        // A name that is a type already was refused as no name above.
        // A structure without a tag is known by its typedef's name.
        if (type->kind == Type::Kind::kStruct && type->name.empty()) {
          std::const_pointer_cast<Type>(type)->name = name;
        }
        names_->typedefs.emplace(name, type);
        out->push_back({Declaration::Kind::kTypedef, name, type});
      } else if (type->kind == Type::Kind::kFunction) {
        out->push_back({Declaration::Kind::kFunction, name, type});
      } else {
        Fail(declarator.at, "a function, a structure or a typedef");
      }
    } while (TakeIf(","));
    // A prototype alone may end without its ";".
    if (!TakeIf(";") && Peek().kind != Token::Kind::kEnd) Fail(Peek(), "\";\"");
  }

  Tokens in_;
  Names* names_;
  Completed* completed_;
  size_t nesting_ = 0;    // Declarators and structures being read.
  size_t in_params_ = 0;  // Parameter lists being read.
  std::vector<std::shared_ptr<Type>>* just_defined_ = nullptr;
};

}  // namespace

std::vector<Declaration> Read(std::string_view text, Names* names,
                              Completed* completed) {
  Completed own;
  if (completed == nullptr) completed = &own;
  size_t before = completed->size();
  try {
    return Reader(text, names, completed).ReadAll();
  } catch (...) {
    for (size_t i = before; i < completed->size(); ++i)
      (*completed)[i]->clear();
    completed->resize(before);
    throw;
  }
}

}  // namespace c
